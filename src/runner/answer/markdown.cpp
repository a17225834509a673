/*
 * Turns Markdown into document blocks, one trimmed line at a time and without looking ahead. The
 * start of a line, and for tables its end too, decides its kind. Table rows and list items join
 * the last block while it is open and of their kind; each other line of text starts a block of its
 * own. Inline marks stay in the text as they are.
 */
#include "runner/answer/markdown.h"

#include <algorithm>

#include "base/text.h"

namespace velmar_desktop::agent::runner {
namespace {

using tools::doc_create::DocBlock;

constexpr std::size_t DEEPEST_HEADING = 6;

// `|---|:--:|` is one; `| --- | x |` is not, because of the letter.
bool is_separator_row(std::string_view line) {
  return line.contains("---") && std::ranges::none_of(base::Chars(line), base::is_alphanumeric);
}

std::vector<std::string> cells_of(std::string_view row) {
  // The row must begin with "|", as take_line() has checked. `| a | b |` yields "a" and "b".
  row.remove_prefix(1);
  std::vector<std::string> cells;
  for (const auto cell : base::split(base::strip_suffix(row, "|").value_or(row), "|")) {
    cells.emplace_back(base::trim(cell));
  }
  return cells;
}

std::optional<std::string_view> numbered_item(std::string_view line) {
  // `12. Buy` yields "Buy", while `1.5 m` and a line of digits alone yield nothing.
  const auto digits = line.find_first_not_of("0123456789");
  if (digits == 0 || digits == line.npos) return std::nullopt;
  return base::strip_prefix(line.substr(digits), ". ");
}

class BlockParser {
 public:
  void take_line(std::string_view line) {
    if (line.empty()) {
      open_ = false;
    } else if (line.starts_with('|') && line.ends_with('|')) {
      take_row(line);
    } else if (line.starts_with('#')) {
      // For a line of nothing but "#" the search gives npos, and the line's size takes its place.
      // Beyond six, the rest stays in the text: `####### x` is level 6 with the text "# x".
      const auto level = std::min({line.find_first_not_of('#'), line.size(), DEEPEST_HEADING});
      begin(
          DocBlock::Heading{static_cast<int>(level), std::string(base::trim(line.substr(level)))});
    } else if (line.starts_with("- ") || line.starts_with("* ")) {
      take_item(line.substr(2), false);
    } else if (const auto item = numbered_item(line)) {
      take_item(*item, true);
    } else {
      begin(DocBlock::Paragraph{std::string(line)});
    }
  }

  std::vector<DocBlock> finish() && { return std::move(blocks_); }

 private:
  void begin(auto content) {
    blocks_.push_back({std::move(content)});
    open_ = true;
  }

  /// The last block, when it is of that kind and no empty line has ended it.
  template <class Kind>
  Kind* open_block() {
    return open_ ? std::get_if<Kind>(&blocks_.back().content) : nullptr;
  }

  void take_row(std::string_view line) {
    auto* table = open_block<DocBlock::Table>();
    if (is_separator_row(line)) {
      // The separator itself is dropped. It leaves a table open for more rows, but ends a block of
      // another kind.
      open_ = table != nullptr;
    } else if (table != nullptr) {
      table->rows.push_back(cells_of(line));
    } else {
      begin(DocBlock::Table{cells_of(line)});
    }
  }

  void take_item(std::string_view text, bool ordered) {
    const auto* list = open_block<DocBlock::List>();
    if (list == nullptr || list->ordered != ordered) begin(DocBlock::List{ordered});
    // The list is looked up again, as begin() may have added it and moved the blocks; by now it is
    // never null.
    open_block<DocBlock::List>()->items.emplace_back(text);
  }

  std::vector<DocBlock> blocks_;
  // True only while `blocks_` has a last block, which open_block() relies on.
  bool open_ = false;
};

}  // namespace

std::vector<DocBlock> parse_markdown_to_docblocks(std::string_view markdown) {
  BlockParser parser;
  for (const auto line : base::lines(markdown)) parser.take_line(base::trim(line));
  return std::move(parser).finish();
}

}  // namespace velmar_desktop::agent::runner
