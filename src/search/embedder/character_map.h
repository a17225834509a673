#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace velmar_desktop::search::embedder {

/// SentencePiece's precompiled normalisation rules: a double-array trie over UTF-8, whose values
/// are offsets of replacement texts.
class CharacterMap {
 public:
  static Result<CharacterMap> create(std::string_view base64);

  /// `text` is valid UTF-8.
  std::string normalize(std::string_view text) const;

 private:
  /// The replacement for the shortest beginning of `text` that has one.
  std::optional<std::string_view> find(std::string_view text) const;
  void append_grapheme(std::string& out, std::string_view grapheme) const;

  std::vector<std::uint32_t> units_;
  /// Each ends in a NUL.
  std::string replacements_;
};

}  // namespace velmar_desktop::search::embedder
