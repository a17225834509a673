#include "docproc/parse/inline_cost.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/scope.h"

namespace docproc::parse::inline_cost {
namespace {

/// The walks that a block may cost for each of its bytes. An ordinary long paragraph costs less
/// than one; 10 MB of blocks just below this bound parse in about the time of 10 MB of short ones.
constexpr std::size_t WALKS_PER_BYTE = 32;

/// What opens or closes code, emphasis, strikethrough, links, images, autolinks and inline HTML.
constexpr std::string_view INLINE_MARKUP = "`*_~[]<";

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

/// What the parser walks back over (open delimiters and image openers) and how often (closing
/// brackets), counted without regard to escapes or code, so that it never counts too few.
struct Cost {
  std::size_t openers = 0;
  std::size_t closers = 0;

  void count(char c, char previous) {
    if ((c == '*' || c == '_' || c == '~') && c != previous) ++openers;
    if (c == '[' && previous == '!') ++openers;
    if (c == ']') ++closers;
  }

  void add(std::string_view text) {
    char previous = 0;
    for (const char c : text) count(c, std::exchange(previous, c));
  }

  [[nodiscard]] bool exceeds(std::size_t bytes) const {
    return openers != 0 && closers > WALKS_PER_BYTE * bytes / openers;
  }
};

/// Sorts the bytes for the scan of the whole text, in which most are plain.
enum class ByteKind : std::uint8_t { Plain, Space, Markup, LineEnd };

constexpr auto BYTE_KINDS = [] {
  std::array<ByteKind, 256> kinds{};
  for (const unsigned char c : std::string_view(" \t")) kinds[c] = ByteKind::Space;
  for (const unsigned char c : std::string_view("*_~[]")) kinds[c] = ByteKind::Markup;
  for (const unsigned char c : std::string_view("\r\n")) kinds[c] = ByteKind::LineEnd;
  return kinds;
}();

bool is_costly(std::string_view block) {
  Cost cost;
  cost.add(block);
  return cost.exceeds(block.size());
}

/// Where each line begins, with the parser's line ends: "\n", "\r\n" and "\r".
class Lines {
 public:
  explicit Lines(std::string_view text) : size_(text.size()) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (text[i] == '\n' || text[i] == '\r') starts_.push_back(i + 1);
    }
  }

  /// The byte at a position of the parser: a line and a byte column, both counted from 1.
  [[nodiscard]] std::size_t at(int line, int column) const {
    return std::min(begin(line) + static_cast<std::size_t>(std::max(column, 1) - 1), size_);
  }

  [[nodiscard]] std::size_t begin(int line) const {
    const auto index = static_cast<std::size_t>(line - 1);
    return index < starts_.size() ? starts_[index] : size_;
  }

  /// The start of the next line, so that the span holds the line's end.
  [[nodiscard]] std::size_t end(int line) const { return begin(line + 1); }

 private:
  std::size_t size_;
  std::vector<std::size_t> starts_{0};
};

std::string_view type_of(cmark_node* node) {
  return cmark_node_get_type_string(node);
}

/// Each cell is parsed by itself, and a cell lies within its row's line. The lines above the
/// first body row hold the header and any paragraph that the table was cut from.
void add_costly_table_parts(cmark_node* table, std::string_view text, const Lines& lines,
                            std::vector<Span>& spans) {
  const auto add_if_costly = [&](Span span) {
    if (is_costly(text.substr(span.begin, span.end - span.begin))) spans.push_back(span);
  };
  cmark_node* row = cmark_node_first_child(table);
  while (row != nullptr && (type_of(row) != "table_row" || cmark_node_get_start_line(row) < 1))
    row = cmark_node_next(row);
  const auto start = cmark_node_get_start_line(table);
  const auto head_end = row != nullptr ? lines.begin(cmark_node_get_start_line(row))
                                       : lines.end(cmark_node_get_end_line(table));
  add_if_costly({lines.at(start, cmark_node_get_start_column(table)), head_end});
  for (; row != nullptr; row = cmark_node_next(row)) {
    const auto line = cmark_node_get_start_line(row);
    if (line >= 1) add_if_costly({lines.begin(line), lines.end(line)});
  }
}

}  // namespace

bool may_be_costly(std::string_view text) {
  Cost cost;
  std::size_t run_start = 0;
  bool blank = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto kind = BYTE_KINDS[static_cast<unsigned char>(c)];
    if (kind <= ByteKind::Space) {
      blank = blank && kind == ByteKind::Space;
      continue;
    }
    const char previous = i > 0 ? text[i - 1] : '\0';
    if (kind == ByteKind::Markup) {
      blank = false;
      cost.count(c, previous);
    } else if (c == '\r' || previous != '\r') {
      if (blank) {
        cost = {};
        run_start = i + 1;
      } else if (cost.exceeds(i - run_start)) {
        return true;
      }
      blank = true;
    }
  }
  return cost.exceeds(text.size() - run_start);
}

std::string without_links(std::string_view text) {
  std::string inert(text);
  for (std::size_t i = 0; i < inert.size(); ++i) {
    // "]]>" ends an HTML block; elsewhere no "]" may close a link. A ";" is as inert as "]" in
    // every block rule, and also within an HTML tag.
    const auto rest = text.substr(i + 1);
    if (text[i] == ']' && !rest.starts_with('>') && !rest.starts_with("]>")) inert[i] = ';';
  }
  return inert;
}

std::vector<Span> costly_blocks(cmark_node* layout, std::string_view text) {
  const Lines lines(text);
  std::vector<Span> spans;
  const base::Owned<cmark_iter, cmark_iter_free> walk(cmark_iter_new(layout));
  for (auto event = cmark_iter_next(walk.get()); event != CMARK_EVENT_DONE;
       event = cmark_iter_next(walk.get())) {
    auto* node = cmark_iter_get_node(walk.get());
    if (event != CMARK_EVENT_ENTER) continue;
    const auto type = cmark_node_get_type(node);
    if (type_of(node) == "table") {
      add_costly_table_parts(node, text, lines, spans);
    } else if ((type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING) &&
               cmark_node_get_start_line(node) >= 1) {
      // A paragraph without a position was cut from the top of a table, whose span holds it.
      const Span span{lines.at(cmark_node_get_start_line(node), cmark_node_get_start_column(node)),
                      lines.end(cmark_node_get_end_line(node))};
      if (is_costly(text.substr(span.begin, span.end - span.begin))) spans.push_back(span);
    }
  }
  return spans;
}

std::string as_plain_text(std::string_view text, const std::vector<Span>& spans) {
  std::string plain;
  plain.reserve(text.size() + text.size() / 8);
  std::size_t done = 0;
  for (const auto& span : spans) {
    if (span.end <= done) continue;
    plain += text.substr(done, std::max(span.begin, done) - done);
    for (auto i = std::max(span.begin, done); i < span.end; ++i) {
      // An escaped character is already plain; a backslash before anything else is literal.
      if (text[i] == '\\' && i + 1 < span.end && is_ascii_punctuation(text[i + 1])) {
        plain += text.substr(i++, 2);
        continue;
      }
      if (INLINE_MARKUP.contains(text[i])) plain += '\\';
      plain += text[i];
    }
    done = span.end;
  }
  plain += text.substr(done);
  return plain;
}

}  // namespace docproc::parse::inline_cost
