#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmar_desktop::tools::files {

/// A quick test that a text cannot hold a literal, for texts that mostly do not. It looks for the
/// longest part of the literal whose characters each match one byte: every character where case
/// counts, and otherwise ASCII but "k" and "s", which Unicode also folds from the Kelvin sign and
/// the long s. Two of that part's rarest bytes are compared sixteen positions at a time, and only
/// where both agree is the whole part compared.
class LiteralScan {
 public:
  /// None for a literal without such a part.
  static std::optional<LiteralScan> create(std::string_view literal, bool case_sensitive);

  /// Whether the text surely does not hold the literal. False also where it holds so many near
  /// misses that the caller's own search is no slower.
  bool rules_out(std::string_view text) const;

 private:
  LiteralScan(std::string part, bool case_sensitive);

  bool part_at(std::string_view text, std::size_t at) const;

  /// With its letters in lower case where case is ignored.
  std::string part_;
  bool case_sensitive_;
  std::size_t first_;
  std::size_t second_;
};

}  // namespace velmar_desktop::tools::files
