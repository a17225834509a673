#pragma once

/// What the readers of Word and Excel packages share.

#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/number.h"
#include "base/xml.h"
#include "base/zip.h"

namespace velmar_desktop::tools::ooxml {

using base::XmlEvent;
using base::XmlReader;

/// How opening a package fails for one that Office has saved with a password.
inline constexpr std::string_view PASSWORD_PROTECTED_PACKAGE =
    "The file is password-protected, and its content is encrypted";

/// The most text that a workbook's shared strings and its cells' copies of them hold together, so
/// that a small archive of many long strings, or of many cells that show one, cannot fill the
/// memory although each text is below the bound on one. A table of shared strings above it is
/// taken as a part that cannot be read; the cells past it are not read.
inline constexpr std::size_t MAX_WORKBOOK_TEXT_BYTES = 160 << 20;

/// The strings of a table of shared strings, or none when together they are above
/// `MAX_WORKBOOK_TEXT_BYTES`.
class SharedStringTable {
 public:
  /// False, and the table is empty from then on, once the strings are too large together.
  bool add(std::string text) {
    if (too_large_) return false;
    bytes_ += text.size();
    if (bytes_ > MAX_WORKBOOK_TEXT_BYTES) {
      too_large_ = true;
      strings_ = {};
      bytes_ = 0;
      return false;
    }
    strings_.push_back(std::move(text));
    return true;
  }
  /// What the strings together take from `MAX_WORKBOOK_TEXT_BYTES`.
  std::size_t bytes() const { return bytes_; }
  std::size_t size() const { return strings_.size(); }
  std::vector<std::string> take() && { return std::move(strings_); }

 private:
  std::vector<std::string> strings_;
  std::size_t bytes_ = 0;
  bool too_large_ = false;
};

/// Opens a package. `extension` names its kind in the failure for a file that is no archive.
Result<base::ZipReader> open_package(const fs::path& path, std::string_view extension);
/// The same for a file that is open already.
Result<base::ZipReader> open_package(const base::File& file, std::string_view extension);

/// Whether the part exists, can be read and is not empty.
bool has_content(const base::ZipReader& archive, std::string_view part);

/// Targets by relationship id.
using Relationships = std::map<std::string, std::string, std::less<>>;
Relationships parse_rels(std::string_view part);

/// " colspan=2 rowspan=3", without the spans of 1.
std::string span_attributes(std::uint64_t colspan, std::uint64_t rowspan);

constexpr bool is_tag(XmlEvent event) {
  return event == XmlEvent::Start || event == XmlEvent::Empty;
}

/// None for a text that is no decimal number within the range of `T`.
template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view text) {
  const auto value = base::parse_u64(text);
  if (!value || !std::in_range<T>(*value)) return std::nullopt;
  return static_cast<T>(*value);
}

template <std::unsigned_integral T>
std::optional<T> unsigned_attribute(const XmlReader& xml, std::string_view name) {
  return parse_unsigned<T>(xml.raw_attribute(name).value_or(""));
}

/// What a visitor may answer to a start tag.
enum class Content { Read, Skip };

/// Gives `visit` each event inside the element that has just started, or of the whole part when
/// none has. The visitor may read on itself. Returns what ended it: End, Eof or Error.
template <class Visitor>
XmlEvent visit_content(XmlReader& xml, Visitor&& visit) {
  const auto inside = xml.depth();
  std::size_t skipped_depth = 0;
  while (true) {
    const auto event = xml.next();
    if (event == XmlEvent::Eof || event == XmlEvent::Error) return event;
    if (xml.depth() < inside) return XmlEvent::End;
    if (skipped_depth > 0) {
      if (xml.depth() < skipped_depth) skipped_depth = 0;
    } else if constexpr (std::is_void_v<decltype(visit(event))>) {
      visit(event);
    } else if (visit(event) == Content::Skip && event == XmlEvent::Start) {
      skipped_depth = xml.depth();
    }
  }
}

}  // namespace velmar_desktop::tools::ooxml
