#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json_fwd.h"
#include "base/result.h"

namespace velmar_desktop::search::embedder {

/// A SentencePiece Unigram vocabulary.
class Unigram {
 public:
  /// From the "model" of a tokenizer.json.
  static Result<Unigram> create(const Json& model);

  /// The ids of the most probable cut of `word`. Unknown characters in a row give one id.
  std::vector<std::uint32_t> cut(std::string_view word) const;

 private:
  struct Piece {
    std::uint32_t id;
    double score;
  };
  struct Hash : std::hash<std::string_view> {
    using is_transparent = void;
  };

  std::unordered_map<std::string, Piece, Hash, std::equal_to<>> pieces_;
  std::size_t longest_piece_ = 0;
  Piece unknown_{};
};

}  // namespace velmar_desktop::search::embedder
