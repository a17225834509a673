#include "docproc/parse/table_cost.h"

#include <cstring>

#include <cmark-gfm.h>

namespace docproc::parse::table_cost {
namespace {

/// The steps that the header searches of a paragraph may take for each of its bytes. A search
/// below a paragraph of 500 lines without pipes is about at this bound.
constexpr std::size_t STEPS_PER_BYTE = 256;
/// A line read as a row costs about as much as walking this many bytes: its cells are allocated
/// and freed again.
constexpr std::size_t STEPS_PER_LINE = 256;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

/// Whether the table extension might take the line for a delimiter row: it holds only what one
/// is made of, a dash among them. This errs only towards true.
bool may_be_delimiter_row(std::string_view line) {
  bool dash = false;
  for (const char c : line) {
    if (c == '-') {
      dash = true;
    } else if (c != '|' && c != ':' && c != '\n' && c != '\r' && !is_space(c)) {
      return false;
    }
  }
  return dash;
}

std::size_t skip_spaces(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

/// Advances over one column's marker, such as " :--- ", or gives false.
bool skip_marker(std::string_view row, std::size_t& i) {
  i = skip_spaces(row, i);
  if (i < row.size() && row[i] == ':') ++i;
  const auto dashes = i;
  while (i < row.size() && row[i] == '-') ++i;
  if (i == dashes) return false;
  if (i < row.size() && row[i] == ':') ++i;
  i = skip_spaces(row, i);
  return true;
}

/// A delimiter row: markers between pipes, the outer pipes optional.
bool is_delimiter_row(std::string_view row) {
  std::size_t i = !row.empty() && row[0] == '|' ? 1 : 0;
  while (skip_marker(row, i)) {
    if (i == row.size()) return true;
    if (row[i] != '|') return false;
    i = skip_spaces(row, i + 1);
    if (i == row.size()) return true;
  }
  return false;
}

/// The cells of a row, counted as the table extension counts them: pipes separate cells, an
/// escaped pipe does not, and the outer pipes are optional.
std::size_t count_cells(std::string_view row) {
  const auto pipe_at = [&](std::size_t i) -> std::size_t {
    return i < row.size() && row[i] == '|' ? skip_spaces(row, i + 1) - i : 0;
  };
  std::size_t cells = 0;
  for (auto i = pipe_at(0); i < row.size();) {
    auto end = i;
    while (end < row.size() && row[end] != '|') {
      end += row[end] == '\\' && end + 1 < row.size() && row[end + 1] == '|' ? 2 : 1;
    }
    const auto pipe = pipe_at(end);
    if (end > i || pipe > 0) ++cells;
    i = end + pipe;
    if (pipe == 0) break;
  }
  return cells;
}

/// Whether the header's line, its blocks' prefix cut off, still begins a paragraph below a blank
/// line. Below a line of the paragraph, indented code, an HTML tag, a link definition and a list
/// that does not begin with 1 are read as more of it; indented less than the delimiter row, the
/// line would be only lazily in its blocks.
bool begins_a_paragraph(std::string_view rest) {
  return !rest.empty() && !std::string_view(" \t0123456789<>[-+*").contains(rest[0]);
}

}  // namespace

Gate::Gate() : extension_(cmark_syntax_extension_new("bounded table search")) {
  cmark_syntax_extension_set_open_block_func(extension_, open_block);
  cmark_syntax_extension_set_private(extension_, this, nullptr);
}

Gate::~Gate() {
  cmark_syntax_extension_free(cmark_get_default_mem_allocator(), extension_);
}

cmark_node* Gate::open_block(cmark_syntax_extension* extension, int indented, cmark_parser* parser,
                             cmark_node* parent, unsigned char* input, int length) {
  // The table extension, too, looks only at lines that are not indented code and go on a paragraph.
  if (indented != 0 || cmark_node_get_type(parent) != CMARK_NODE_PARAGRAPH) return nullptr;
  auto& gate = *static_cast<Gate*>(cmark_syntax_extension_get_private(extension));
  return gate.admit(parser, parent,
                    {reinterpret_cast<const char*>(input), static_cast<std::size_t>(length)});
}

cmark_node* Gate::admit(cmark_parser* parser, cmark_node* paragraph, std::string_view line) {
  const auto text_start = static_cast<std::size_t>(cmark_parser_get_first_nonspace(parser));
  const auto row = line.substr(std::min(text_start, line.size()));
  follow(paragraph);
  if (!may_be_delimiter_row(row)) return nullptr;
  const auto search = paragraph_.lines * STEPS_PER_LINE + paragraph_.walks + paragraph_.bytes;
  if (paragraph_.spent + search <= STEPS_PER_BYTE * (paragraph_.bytes + line.size())) {
    paragraph_.spent += search;
    return nullptr;
  }
  // Only the first table matters: in the full search it would end the paragraph. A header that is
  // the paragraph's first line needs no blank line, which could land in a block left open above.
  const auto first =
      paragraph_.lines > 1 && (withheld_.empty() || withheld_.back().line < paragraph_.start_line);
  const std::string_view content(cmark_node_get_string_content(paragraph), paragraph_.bytes);
  const auto body = without_line_end(content);
  const auto header = body.substr(body.find_last_of("\r\n") + 1);
  const auto delimiter = without_line_end(row);
  if (first && is_delimiter_row(delimiter) && count_cells(header) == count_cells(delimiter)) {
    withheld_.push_back({cmark_parser_get_line_number(parser) - 1,
                         std::string(line.substr(0, std::min(text_start, line.size())))});
  }
  // Taken by this extension, the line goes on the paragraph, and no other extension sees it.
  return paragraph;
}

void Gate::follow(cmark_node* paragraph) {
  if (paragraph != paragraph_.node || cmark_node_get_start_line(paragraph) != paragraph_.start_line)
    paragraph_ = {.node = paragraph, .start_line = cmark_node_get_start_line(paragraph)};
  // The paragraph only grows while it is open; its text so far ends where its string does.
  const char* content = cmark_node_get_string_content(paragraph);
  auto& p = paragraph_;
  for (; content[p.bytes] != '\0'; ++p.bytes) {
    const char c = content[p.bytes];
    const bool line_start = p.bytes == 0 || content[p.bytes - 1] == '\n';
    if (line_start && c != '|') p.walks += p.bytes - p.after_last_pipe;
    if (c == '|') p.after_last_pipe = p.bytes + 1;
    if (c == '\n') ++p.lines;
  }
}

std::string with_headers_apart(std::string_view text, const std::vector<Header>& headers) {
  std::string apart;
  apart.reserve(text.size() + headers.size() * 8);
  auto next = headers.begin();
  // Where a header was held back, the two parses may differ: the rows of its table may run on where
  // the gate saw more paragraph. Only below a blank line are both sure to be outside a table.
  bool in_the_clear = true;
  int number = 1;
  for (std::size_t start = 0; start < text.size(); ++number) {
    auto end = text.find_first_of("\r\n", start);
    end =
        end == std::string_view::npos ? text.size() : end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    const auto line = text.substr(start, end - start);
    while (next != headers.end() && next->line < number) ++next;
    if (next != headers.end() && next->line == number) {
      // The header goes on the same blocks as its delimiter row only when its line begins alike.
      if (in_the_clear && line.starts_with(next->prefix) &&
          begins_a_paragraph(line.substr(next->prefix.size()))) {
        apart += next->prefix;
        apart += '\n';
      }
      in_the_clear = false;
    }
    if (line.find_first_not_of(" \t\v\f\r\n") == std::string_view::npos) in_the_clear = true;
    apart += line;
    start = end;
  }
  return apart;
}

}  // namespace docproc::parse::table_cost
