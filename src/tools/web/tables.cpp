/*
 * Turns a page's HTML tables into Markdown, under one size limit for the whole page. One writer
 * goes through the tables in turn and keeps the cells of each row and the text of each cell, so
 * that nested tables cost no second reading. It counts what it writes and, once past the limit,
 * stops at the next cell, row or table.
 */
#include "tools/web/tables.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "tools/web/article.h"

namespace velmar_desktop::tools::web_extract {
namespace {

using docproc::html::Node;

/// A nested row or cell is shown again by all that surround it, but is read only once.
class TableWriter {
 public:
  explicit TableWriter(std::size_t limit) : limit_(limit) {}

  bool is_full() const { return written_ > limit_; }

  /// Empty for a table of less than two rows.
  std::string write(Node table) {
    auto rows = table.descendants("tr");
    // Rows without cells go first, so that they count neither towards the two rows needed nor as
    // the header.
    std::erase_if(rows, [&](Node row) { return cells_of(row).empty(); });
    if (rows.size() < 2) return "";
    std::size_t columns = 0;
    for (const auto row : rows) columns = std::max(columns, cells_of(row).size());

    std::string text;
    for (const auto row : rows) {
      if (is_full()) break;
      text += write_row(row, columns);
      if (row == rows.front()) text += table_rule(columns);
    }
    return text;
  }

 private:
  std::string write_row(Node row, std::size_t columns) {
    std::vector<std::string> texts;
    for (const auto cell : cells_of(row)) {
      if (is_full()) break;
      written_ += texts.emplace_back(text_of(cell)).size();
    }
    // Pads a short row, or one that the limit cut off, with empty cells. `columns` is the widest
    // row's count, so no text is dropped.
    texts.resize(columns);
    // Separators count as well, 9 bytes for three columns, so that rows of empty cells also use up
    // the limit.
    written_ += columns * std::string_view(" | ").size();
    return table_row(texts);
  }

  const std::vector<Node>& cells_of(Node row) {
    const auto [known, is_new] = cells_.try_emplace(row);
    if (is_new) {
      // The merge needs both lists sorted by the order of Node; it puts header and data cells back
      // into one sequence.
      std::ranges::merge(row.descendants("th"), row.descendants("td"),
                         std::back_inserter(known->second));
    }
    return known->second;
  }

  const std::string& text_of(Node cell) {
    const auto [known, is_new] = texts_.try_emplace(cell);
    if (is_new) known->second = table_cell(readable_text(cell));
    return known->second;
  }

  std::size_t limit_;
  std::size_t written_ = 0;
  std::map<Node, std::vector<Node>> cells_;
  std::map<Node, std::string> texts_;
};

}  // namespace

std::vector<std::string> extract_tables(const docproc::html::Document& page, std::size_t limit) {
  TableWriter writer(limit);
  std::vector<std::string> tables;
  for (const auto table : page.root().descendants("table")) {
    if (writer.is_full()) break;
    if (auto text = writer.write(table); !text.empty()) tables.push_back(std::move(text));
  }
  return tables;
}

std::string format_tables(std::span<const std::string> tables) {
  std::string text;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    text += fmt::format("### Table {}\n\n{}\n\n", i + 1, tables[i]);
  }
  return text;
}

std::string table_cell(std::string_view text) {
  std::string line;
  // Each pass cuts at a line break and leaves one space for the blanks around it: "a \r\n b|c"
  // gives "a " and then "b|c", which the escape below turns into "a b\|c".
  for (std::size_t at = 0; (at = text.find_first_of("\r\n")) != text.npos;) {
    line.append(base::trim_end(text.substr(0, at))) += ' ';
    text = base::trim_start(text.substr(at));
  }
  return base::replace_all(line.append(text), "|", "\\|");
}

std::string table_row(std::span<const std::string> cells) {
  return "| " + base::join(cells, " | ") + " |\n";
}

std::string table_rule(std::size_t columns) {
  std::string rule = "|";
  for (std::size_t i = 0; i < columns; ++i) rule += " --- |";
  return rule + "\n";
}

}  // namespace velmar_desktop::tools::web_extract
