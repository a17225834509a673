#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "search/embedder/unigram.h"

namespace velmar_desktop::search::embedder {

struct Token {
  std::uint32_t id;
  std::uint32_t type;
};
using Encoding = std::vector<Token>;

/// What a tokenizer.json describes. Several threads may use one at once.
class Tokenizer {
 public:
  /// Fails on a component that is not known here.
  static Result<Tokenizer> open(const fs::path& file);

  /// Cuts every encoding to `limit` tokens, the special ones included.
  Result<> set_truncation(std::size_t limit);
  Encoding encode(std::string_view text) const;

 private:
  struct AddedToken {
    std::string content;
    std::uint32_t id;
    bool strips_left;
    bool strips_right;
  };
  struct Metaspace {
    enum class Prepend { Always, First, Never };
    std::string mark;
    Prepend prepend;
    bool splits;
  };
  /// Takes a stretch of text between added tokens, and whether it is the first.
  using Stretch = std::function<void(std::string_view, bool)>;

  explicit Tokenizer(Unigram model) : model_(std::move(model)) {}
  Result<> add_token(const Json& token);
  Result<> add_normalizer(const Json& normalizer);
  Result<> add_pre_tokenizer(const Json& pre_tokenizer);
  Result<> add_post_processor(const Json& processor);

  std::string normalize(std::string_view text) const;
  void split(std::string_view text, const std::vector<AddedToken>& tokens, Encoding& out,
             const Stretch& take) const;
  void append_words(std::string_view text, bool is_first, Encoding& out) const;
  void append_word(std::string_view text, bool is_first, Encoding& out) const;

  Unigram model_;
  /// Those that are looked for before the text is normalised, and after it.
  std::vector<AddedToken> raw_tokens_, normalized_tokens_;
  std::vector<std::function<std::string(std::string_view)>> normalizers_;
  /// Whether the text is cut at white space, which is dropped, before the marks are set.
  bool splits_at_whitespace_ = false;
  std::optional<Metaspace> metaspace_;
  Encoding opening_, closing_;
  std::uint32_t text_type_ = 0;
  std::size_t max_text_tokens_ = SIZE_MAX;
};

}  // namespace velmar_desktop::search::embedder
