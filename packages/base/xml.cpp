/*
 * Pulls XML events from a byte window with a cursor, and converts between written and decoded
 * text. `next` has `read_event` look at the bytes at `at_` and hand markup to the tag, CDATA and
 * comment readers; they leave views in `name_` and `content_`, which the attribute and text
 * getters interpret only on demand. With a source, an event that touches the end of the window is
 * provisional: `next` refills and reads it again from its start. Open elements are a stack of name
 * views, so a refill must copy those names before the window's bytes move.
 */
#include "base/xml.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/core.h>

#include "base/text.h"

namespace base {
namespace {

constexpr auto NONE = std::string_view::npos;
/// A part of nothing but start tags would otherwise take many times its size in memory.
constexpr std::size_t MAX_DEPTH = 1 << 20;
/// What a source usually appends at once.
constexpr std::size_t SOURCE_BLOCK_BYTES = 64 << 10;

// The first comparison turns away ordinary letters at once. Bytes of longer UTF-8 sequences,
// negative where char is signed, pass it and fail the four others.
bool is_space(char c) {
  return c <= ' ' && (c == ' ' || c == '\n' || c == '\t' || c == '\r');
}

/// Names and values are short, and a plain loop ends before a call of memchr would begin.
const char* find_near(const char* from, const char* end, char wanted) {
  while (from != end && *from != wanted) ++from;
  // Gives `end` where `wanted` does not occur, so callers compare before they read through it.
  return from;
}

void skip_spaces(std::string_view& rest) {
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
}

/// Takes the text up to the first space or `stop`.
std::string_view take_word(std::string_view& rest, char stop) {
  const auto* end = rest.begin();
  while (end != rest.end() && *end != stop && !is_space(*end)) ++end;
  const std::string_view word(rest.begin(), end);
  // The delimiter stays in `rest`, and the word may be empty; `take_attribute` looks for its "="
  // there.
  rest = {end, rest.end()};
  return word;
}

// Each turn takes at least a word or an "=", so the loop ends. Of `a b="1" c=2 d='3'` it gives b
// and, when called again, d: a has no "=", and c has no quotes.
std::optional<XmlAttribute> take_attribute(std::string_view& rest) {
  for (skip_spaces(rest); !rest.empty(); skip_spaces(rest)) {
    const auto name = take_word(rest, '=');
    skip_spaces(rest);
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    skip_spaces(rest);
    if (!rest.starts_with('"') && !rest.starts_with('\'')) {
      // Drops the unquoted value, which would otherwise be read as the next name.
      take_word(rest, ' ');
      continue;
    }
    const auto* end = find_near(rest.begin() + 1, rest.end(), rest.front());
    if (end == rest.end()) break;
    const XmlAttribute attribute{name, {rest.begin() + 1, end}};
    rest = {end + 1, rest.end()};
    return attribute;
  }
  return std::nullopt;
}

std::optional<char32_t> referenced_char(std::string_view name) {
  if (name == "amp") return '&';
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  if (!name.starts_with('#')) return std::nullopt;

  const bool hex = name.starts_with("#x");
  name.remove_prefix(hex ? 2 : 1);
  std::uint32_t value = 0;
  // "#65" and "#x41" both give "A". The whole name must be digits: "#65a" stops before the end,
  // "#" has no digits, and "#X41" is tried as decimal and fails.
  const auto [end, error] = std::from_chars(name.begin(), name.end(), value, hex ? 16 : 10);
  // Surrogates, zero and values beyond the last code point are no characters to encode.
  const bool is_char = value != 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
  if (error != std::errc() || end != name.end() || !is_char) return std::nullopt;
  return value;
}

enum class LineEnds : bool { AsWritten, Normalized };

/// Text as a parser must hand it on: a written "\r\n" or lone "\r" is one "\n". A "\r" given
/// by a reference is the author's and stays.
void append_literal(std::string& out, std::string_view literal, LineEnds line_ends) {
  if (line_ends == LineEnds::AsWritten) {
    out += literal;
    return;
  }
  for (auto cr = literal.find('\r'); cr != NONE; cr = literal.find('\r')) {
    out += literal.substr(0, cr);
    out += '\n';
    // In "a\r\nb" the "\r" is at 1, so three bytes go and one "\n" stands for the pair; in "a\rb"
    // only two go.
    literal.remove_prefix(literal.substr(cr + 1).starts_with('\n') ? cr + 2 : cr + 1);
  }
  out += literal;
}

// All or nothing: a failure leaves `out` as it was. In "a&lt;b" the "&" is at 1 and the ";" at 4,
// so "a" and "<" are appended, and "b" follows after the loop.
bool append_unescaped(std::string& out, std::string_view raw,
                      LineEnds line_ends = LineEnds::AsWritten) {
  if (!is_valid_utf8(raw)) return false;
  const auto size_before = out.size();
  for (auto start = raw.find('&'); start != NONE; start = raw.find('&')) {
    const auto end = raw.find(';', start);
    const auto c =
        end == NONE ? std::nullopt : referenced_char(raw.substr(start + 1, end - start - 1));
    if (!c) {
      // Earlier turns may have appended text already; this takes it back.
      out.resize(size_before);
      return false;
    }
    append_literal(out, raw.substr(0, start), line_ends);
    append_utf8(out, *c);
    raw.remove_prefix(end + 1);
  }
  append_literal(out, raw, line_ends);
  return true;
}

}  // namespace

// Only the cursor passes the mark, which stays in `xml_`, so `offset` counts its 3 bytes.
XmlReader::XmlReader(std::string_view xml)
    : xml_(xml), at_(xml.starts_with("\xEF\xBB\xBF") ? 3 : 0) {}

XmlEvent XmlReader::next() {
  while (true) {
    const auto start = at_;
    const auto event = read_event();
    // Measured from where this read began, so comments passed over on the way to the event count
    // too. Dropping the source and moving to the end makes the next call give Eof.
    if (streamed_ && at_ - start > MAX_STREAMED_EVENT_BYTES) {
      source_ = nullptr;
      at_ = xml_.size();
      error_ = XML_EVENT_TOO_LARGE;
      return XmlEvent::Error;
    }
    if (at_ < xml_.size() || !source_) return event;
    const bool cut_off = std::exchange(ran_out_, false);
    // A tag that ends exactly at the window's end is complete, but a Text may go on and an Eof may
    // be early. Neither these nor a cut-off piece has touched `open_`, so reading them again
    // cannot push or pop a name twice.
    if (!cut_off && event != XmlEvent::Text && event != XmlEvent::Eof) return event;
    error_.clear();
    refill(start);
  }
}

void XmlReader::refill(std::size_t keep_from) {
  // Only the names that point into the window need a home; the others have one.
  const auto in_window = [&](std::string_view name) {
    return std::less_equal<>()(xml_.begin(), name.data()) && std::less<>()(name.data(), xml_.end());
  };
  // Names further down the stack were opened earlier, so the search from the top can stop at the
  // first that has left the window.
  auto first = open_.size();
  while (first > 0 && in_window(open_[first - 1])) --first;
  // `kept_names_[i]` is the home of `open_[i]`; this drops the homes of elements closed since the
  // last refill.
  kept_names_.resize(first);
  // Must come before the window changes, as the views still point into it. A deque leaves its
  // strings in place when it grows at the end, so earlier views hold.
  for (auto i = first; i < open_.size(); ++i) open_[i] = kept_names_.emplace_back(open_[i]);

  // Doubling keeps the work linear when one event spans many refills. Room for the last block,
  // made at once, keeps the string from doubling its memory too.
  window_.erase(0, keep_from);
  // With 100 bytes kept it asks for 201, with none for 1. The one byte above the limit lets `next`
  // see that a piece is too large.
  const auto wanted = std::min(2 * window_.size() + 1, MAX_STREAMED_EVENT_BYTES + 1);
  window_.reserve(wanted + SOURCE_BLOCK_BYTES);
  while (source_ && window_.size() < wanted) {
    if (!source_(window_)) source_ = nullptr;
  }
  xml_ = window_;
  // These pointed into the old window; the event about to be read again sets them anew.
  name_ = local_name_ = content_ = {};
  at_ = 0;
}

XmlEvent XmlReader::read_event() {
  cdata_ = false;
  while (at_ < xml_.size()) {
    if (xml_[at_] != '<') {
      // Without another "<" the length is clamped to the end of the window. A comment splits text:
      // "a<!--x-->b" gives two Text events.
      content_ = xml_.substr(at_, xml_.find('<', at_) - at_);
      at_ += content_.size();
      return XmlEvent::Text;
    }
    // No event means that something was passed over and `at_` has moved behind it.
    if (const auto event = read_markup()) return *event;
  }
  return XmlEvent::Eof;
}

std::optional<XmlEvent> XmlReader::read_markup() {
  const auto rest = xml_.substr(at_);
  // A lone "<" at the end goes to the start tag reader, which reports it as unclosed, so that a
  // refill can complete it.
  const char kind = rest.size() > 1 ? rest[1] : '\0';
  if (kind == '/') return read_end_tag();
  if (kind != '!' && kind != '?') return read_start_tag();

  if (rest.starts_with("<![CDATA[")) {
    if (!take_until(9, "]]>")) return unclosed("CDATA section");
    cdata_ = true;
    return XmlEvent::Text;
  }
  // An opener cut by the window, such as "<![CDA", lands in `skip_doctype`, finds no closing ">"
  // and is read again after a refill.
  const bool closed = kind == '?'                ? take_until(2, "?>")
                      : rest.starts_with("<!--") ? take_until(4, "-->")
                                                 : skip_doctype();
  return closed ? std::nullopt : std::optional(unclosed("comment or declaration"));
}

XmlEvent XmlReader::read_start_tag() {
  const auto* start = xml_.begin() + at_ + 1;
  const auto* end = start;
  for (; end != xml_.end() && *end != '>'; ++end) {
    if (*end != '"' && *end != '\'') continue;
    // Jumps to the closing quote, so the ">" in `<a b="x>y">` does not end the tag.
    end = find_near(end + 1, xml_.end(), *end);
    if (end == xml_.end()) break;
  }
  if (end == xml_.end()) return unclosed("tag");

  content_ = {start, end};
  at_ = end + 1 - xml_.begin();
  const bool empty = content_.ends_with('/');
  if (empty) content_.remove_suffix(1);
  set_name(take_word(content_, ' '));
  if (empty) return XmlEvent::Empty;
  // Checked before the push, so `open_` never holds more than `MAX_DEPTH` names.
  if (open_.size() == MAX_DEPTH) {
    source_ = nullptr;
    at_ = xml_.size();
    error_ = "elements are nested too deeply";
    return XmlEvent::Error;
  }
  open_.push_back(name_);
  return XmlEvent::Start;
}

XmlEvent XmlReader::read_end_tag() {
  const auto* start = xml_.begin() + at_ + 2;
  const auto* end = find_near(start, xml_.end(), '>');
  if (end == xml_.end()) return unclosed("tag");
  content_ = {start, end};
  at_ = end + 1 - xml_.begin();
  set_name(take_word(content_, ' '));
  if (open_.empty()) {
    error_ = fmt::format("ill-formed document: close tag `</{}>` does not match any open tag",
                         to_valid_utf8(name_));
    return XmlEvent::Error;
  }
  const auto expected = open_.back();
  // Popped even on a mismatch, so that reading can go on: `<a><b></a></b>` gives two errors and
  // ends at depth 0.
  open_.pop_back();
  if (expected == name_) return XmlEvent::End;
  error_ = fmt::format("ill-formed document: expected `</{}>`, but `</{}>` was found",
                       to_valid_utf8(expected), to_valid_utf8(name_));
  return XmlEvent::Error;
}

// `skip` is the length of the opener, whose own characters thus cannot serve as the terminator:
// "<!-->" is not a closed comment.
bool XmlReader::take_until(std::size_t skip, std::string_view terminator) {
  const auto start = at_ + skip;
  const auto end = xml_.find(terminator, start);
  if (end == NONE) return false;
  content_ = xml_.substr(start, end - start);
  at_ = end + terminator.size();
  return true;
}

// Counts nested brackets: in `<!DOCTYPE a [<!ENTITY b "c">]>` the count goes 1, 2, 1, 0. It starts
// on a "<", so the count cannot fall below zero.
bool XmlReader::skip_doctype() {
  for (std::size_t open = 0; at_ < xml_.size();) {
    const char c = xml_[at_++];
    if (c == '<') ++open;
    if (c == '>' && --open == 0) return true;
  }
  return false;
}

void XmlReader::set_name(std::string_view name) {
  name_ = name;
  local_name_ = xml_local_name(name);
}

XmlEvent XmlReader::unclosed(std::string_view what) {
  at_ = xml_.size();
  // Tells `next` that more input may mend this error, unlike a mismatched tag.
  ran_out_ = true;
  error_ = fmt::format("syntax error: {} not closed before end of input", what);
  return XmlEvent::Error;
}

std::vector<XmlAttribute> XmlReader::attributes() const {
  std::vector<XmlAttribute> out;
  auto rest = content_;
  while (const auto attribute = take_attribute(rest)) out.push_back(*attribute);
  return out;
}

// Shortens `content_` itself, so the other attribute getters then find only what is left; they
// work on copies.
std::optional<XmlAttribute> XmlReader::next_attribute() {
  return take_attribute(content_);
}

std::optional<std::string_view> XmlReader::raw_attribute(std::string_view local_name) const {
  auto rest = content_;
  while (const auto attribute = take_attribute(rest)) {
    if (xml_local_name(attribute->name) == local_name) return attribute->raw_value;
  }
  return std::nullopt;
}

std::optional<std::string> XmlReader::attribute(std::string_view local_name) const {
  const auto raw = raw_attribute(local_name);
  if (!raw) return std::nullopt;
  const auto valid = to_valid_utf8(*raw);
  // One undecodable reference leaves the whole value as written: "&lt;&x;" stays so.
  return xml_unescape(valid).value_or(valid);
}

bool XmlReader::append_text(std::string& out) const {
  if (cdata_) {
    append_literal(out, to_valid_utf8(content_), LineEnds::Normalized);
    return true;
  }
  return append_unescaped(out, content_, LineEnds::Normalized);
}

std::string_view xml_local_name(std::string_view name) {
  // "w:p" gives "p", and "a:b:c" gives "b:c".
  const auto* colon = find_near(name.begin(), name.end(), ':');
  return colon == name.end() ? name : std::string_view(colon + 1, name.end());
}

std::string_view xml_trim(std::string_view text) {
  skip_spaces(text);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string> xml_unescape(std::string_view raw) {
  std::string out;
  if (!append_unescaped(out, raw)) return std::nullopt;
  return out;
}

// An apostrophe is left as it is, so an attribute value must stand in double quotes.
std::string xml_escape(std::string_view text) {
  std::string out;
  for (const char32_t c : Chars(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t':
      case '\n':
      case '\r': out += static_cast<char>(c); break;
      default:
        if (c >= ' ' && c != 0xFFFE && c != 0xFFFF) append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace base
