#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

enum class XmlEvent {
  Start,  ///< `<a>`
  Empty,  ///< `<a/>`, which has no End
  End,
  Text,   ///< as written: nothing is trimmed, and white space alone counts; also a CDATA section
  Error,  ///< reading may go on behind it
  Eof,    ///< also with elements still open; see `depth`
};

/// The most that one text, tag or other piece of markup may take in a text that is read as it
/// comes, so that a small archive cannot inflate into a text node that fills the memory.
inline constexpr std::size_t MAX_STREAMED_EVENT_BYTES = 64 << 20;
/// The error of a piece larger than that.
inline constexpr std::string_view XML_EVENT_TOO_LARGE = "a text or tag is larger than 64 MiB";

struct XmlAttribute {
  std::string_view name;
  std::string_view raw_value;
};

/// A pull reader over XML in memory, which must outlive it. It passes over a byte-order mark,
/// declarations, comments and processing instructions, and never reads a DTD.
class XmlReader {
 public:
  explicit XmlReader(std::string_view xml);

  /// Appends more of the text to its argument; false at the end.
  using Source = std::function<bool(std::string&)>;
  /// Reads a text that need not fit into memory. Views hold only until the next event, and the
  /// reader must not be copied or moved. A piece larger than `MAX_STREAMED_EVENT_BYTES` is an
  /// Error that ends the reading.
  explicit XmlReader(Source source) : source_(std::move(source)), streamed_(true) {}

  XmlEvent next();

  /// Of the current tag.
  std::string_view name() const { return name_; }
  /// What follows the first ":" of the name.
  std::string_view local_name() const { return local_name_; }
  /// Malformed attributes are passed over.
  std::vector<XmlAttribute> attributes() const;
  /// Takes the attributes off the current tag one by one: the fast way to read several.
  std::optional<XmlAttribute> next_attribute();
  /// The value of the first attribute with that local name, as written.
  std::optional<std::string_view> raw_attribute(std::string_view local_name) const;
  /// The same as valid UTF-8, with its references decoded where they all can be.
  std::optional<std::string> attribute(std::string_view local_name) const;

  /// Of the current Text, as written, without the markup of a CDATA section.
  std::string_view raw_text() const { return content_; }
  /// Whether the current Text is a CDATA section, whose characters stand for themselves.
  bool is_cdata() const { return cdata_; }
  /// Appends the current Text, decoded, each line end written in it as "\n". One that cannot be
  /// decoded adds nothing and gives false; invalid UTF-8 in a CDATA section is replaced.
  bool append_text(std::string& out) const;

  const std::string& error() const { return error_; }
  /// The number of open elements, the current Start included.
  std::size_t depth() const { return open_.size(); }
  /// Where the current event ends in a text that is in memory.
  std::size_t offset() const { return at_; }

 private:
  XmlEvent read_event();
  void refill(std::size_t keep_from);
  std::optional<XmlEvent> read_markup();
  XmlEvent read_start_tag();
  XmlEvent read_end_tag();
  bool take_until(std::size_t skip, std::string_view terminator);
  bool skip_doctype();
  void set_name(std::string_view name);
  XmlEvent unclosed(std::string_view what);

  Source source_;
  bool streamed_ = false;
  std::string window_;
  /// The names of the open elements whose tags have left the window.
  std::deque<std::string> kept_names_;
  bool ran_out_ = false;
  std::string_view xml_;
  std::size_t at_ = 0;
  std::string_view name_;
  std::string_view local_name_;
  std::string_view content_;
  bool cdata_ = false;
  std::vector<std::string_view> open_;
  std::string error_;
};

std::string_view xml_local_name(std::string_view name);
/// Without spaces, tabs and line breaks at either end.
std::string_view xml_trim(std::string_view text);
/// Decodes the five predefined entities and character references. None for an undefined entity or
/// invalid UTF-8.
std::optional<std::string> xml_unescape(std::string_view raw);
/// Fit for text and for attribute values. Characters that XML cannot hold are dropped.
std::string xml_escape(std::string_view text);

}  // namespace base
