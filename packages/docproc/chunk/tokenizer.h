#pragma once

#include <cstdint>
#include <string_view>

namespace docproc::chunk::tokenizer {

/// What `text` costs a language model, estimated without a vocabulary. Only the empty text is free.
std::uint64_t count_tokens(std::string_view text);

/// The estimate of a text that grows piece by piece, which is not the sum of those of its pieces.
class TokenCounter {
 public:
  TokenCounter& add(std::string_view text);
  std::uint64_t tokens() const;

 private:
  std::uint64_t wide_ = 0;
  std::uint64_t cyrillic_ = 0;
  std::uint64_t ascii_ = 0;
  std::uint64_t other_ = 0;
};

}  // namespace docproc::chunk::tokenizer
