#pragma once

/// The long texts of a chat request, kept as they were written. The relay parses and writes only
/// the rest: most of a request's bytes are document text that it passes on unread, and the JSON
/// library takes a character at a time.

#include <deque>

#include "base/json.h"

namespace velmar_services {

class LongTexts {
 public:
  /// Takes each long string value that is plainly valid and not blank out of `text`, and puts a
  /// short stand-in in its place. Takes none from a text that could hold a stand-in of its own.
  /// `text` must outlive the result.
  static LongTexts set_aside(std::string_view text);

  /// What is left of the text.
  std::string_view rest() const { return literals_.empty() ? whole_ : rest_; }

  /// Whether `value` stands in for a text that was set aside.
  bool holds(const Json& value) const;
  /// The texts joined, as a stand-in when one of them is.
  Json join(std::span<const Json* const> texts, std::string_view separator);
  /// `value` as JSON, with the texts that were set aside back in their places.
  std::string dump(const Json& value) const;

 private:
  std::optional<std::size_t> index_of(const Json& value) const;
  void write(const Json& value, std::string& out) const;
  std::string literal_of(const Json& text) const;
  void append_literal(const Json& value, std::string& out) const;

  std::string_view whole_;
  std::string rest_;
  /// Each as it was written, quotes and escapes included.
  std::vector<std::string_view> literals_;
  /// The joined ones.
  std::deque<std::string> made_;
  std::size_t literal_bytes_ = 0;
};

}  // namespace velmar_services
