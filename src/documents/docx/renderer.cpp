/*
 * Renders a Document as text by appending to one string: first the blocks in document order, then
 * the notes, the comments and a closing summary. render() picks the writer for a block by its type
 * and passes the options on. Notes follow the order of their references in the paragraphs,
 * comments that of their dates. A table's form depends on both the options and its merged cells.
 */
#include "documents/docx/renderer.h"

#include <algorithm>
#include <set>

#include "base/scope.h"
#include "base/text.h"
#include "documents/ooxml/reading.h"

namespace velmar_desktop::tools::docx::renderer {
namespace {

using namespace models;
using Row = std::vector<Cell>;

/// Beyond this a note is no longer listed again for each reference to it.
constexpr std::size_t MAX_REPEATING_NOTES_BYTES = 1 << 20;

void write_paragraph(std::string& out, const Paragraph& paragraph) {
  // The list form wins over the style, so a list item that is also a heading gets no "#". Numbered
  // items all start with "1. "; one at level 2 is indented by 4 spaces.
  if (paragraph.is_list && paragraph.list_kind != ListKind::None) {
    out.append(std::size_t(2) * paragraph.list_level, ' ');
    out += paragraph.list_kind == ListKind::Bullet ? "- " : "1. ";
    out.append(paragraph.text) += '\n';
    return;
  }
  switch (paragraph.style) {
    case ParagraphStyle::Heading: out.append(paragraph.heading_level, '#') += ' '; break;
    case ParagraphStyle::Title: out += "# "; break;
    case ParagraphStyle::Subtitle: out += "## "; break;
    case ParagraphStyle::Normal:
      // An empty normal paragraph writes nothing, while an empty heading still writes its "#"
      // marks.
      if (paragraph.text.empty()) return;
  }
  out.append(paragraph.text) += "\n\n";
}

// Also true for a row without cells, since all_of() holds for an empty range.
bool is_covered(const Row& row) {
  return std::ranges::all_of(row, [](const Cell& cell) { return cell.rowspan == 0; });
}

bool has_merge(const Row& row) {
  return std::ranges::any_of(row,
                             [](const Cell& cell) { return cell.colspan > 1 || cell.rowspan > 1; });
}

void write_markdown_row(std::string& out, const Row& row) {
  out += '|';
  // A line break inside a cell would end the Markdown row, so it becomes a space.
  for (const auto& cell : row) out += fmt::format(" {} |", base::replace_all(cell.text, "\n", " "));
  out += '\n';
}

// Needs at least one row, which write_table() makes sure of. The first row serves as the header,
// and its cell count sets the separator: 3 cells give "|---|---|---|".
void write_markdown_table(std::string& out, const Table& table) {
  write_markdown_row(out, table.rows.front());
  out += '|';
  for (std::size_t i = 0; i < table.rows.front().size(); ++i) out += "---|";
  out += '\n';
  for (std::size_t i = 1; i < table.rows.size(); ++i) {
    if (!is_covered(table.rows[i])) write_markdown_row(out, table.rows[i]);
  }
  out += '\n';
}

void write_structured_table(std::string& out, const Table& table) {
  out += "[table]\n";
  for (const auto& row : table.rows) {
    if (is_covered(row)) continue;
    out += "[row]\n";
    for (const auto& cell : row) {
      // The cell above already states how many rows it spans, so its continuations are not listed.
      if (cell.rowspan == 0) continue;
      out += fmt::format("[cell{}] {}\n", ooxml::span_attributes(cell.colspan, cell.rowspan),
                         cell.text);
    }
  }
  out += "[/table]\n\n";
}

void write_table(std::string& out, const Table& table, TableMode mode) {
  if (table.rows.empty()) return;
  if (mode == TableMode::Skip) {
    out += fmt::format("[table: {} rows x {} columns]\n\n", table.rows.size(),
                       table.rows.front().size());
  } else if (mode == TableMode::Structured || std::ranges::any_of(table.rows, has_merge)) {
    write_structured_table(out, table);
  } else {
    write_markdown_table(out, table);
  }
}

void write_notes(std::string& out, const Document& document) {
  std::string list;
  std::set<std::string_view> listed;
  for (const auto& block : document.blocks) {
    const auto* paragraph = std::get_if<Paragraph>(&block);
    if (paragraph == nullptr) continue;
    for (const auto& key : paragraph->note_refs) {
      // insert() runs for every reference and tells whether the key is new. A new key is always
      // looked up; a repeated one is dropped only once the list has passed the limit.
      if (!listed.insert(key).second && list.size() > MAX_REPEATING_NOTES_BYTES) continue;
      const auto note = document.footnotes.find(key);
      // A reference whose note was not read keeps its marker in the text but gets no entry here.
      if (note != document.footnotes.end()) list += fmt::format("[^{}]: {}\n", key, note->second);
    }
  }
  if (!list.empty()) out += fmt::format("\n{}\n", list);
}

void write_comments(std::string& out, const Document& document) {
  // Ids are numbers that grow as comments are made, so a shorter one is older.
  std::vector<std::pair<std::size_t, const Comment*>> comments;
  // The map orders ids as strings, so "10" and "11" come before "9". Sorting by date and then by
  // id length puts 9 first within a day, and the stable sort keeps 10 before 11.
  for (const auto& [id, comment] : document.comments) comments.emplace_back(id.size(), &comment);
  std::ranges::stable_sort(comments, {}, [](const auto& entry) {
    // Comments without a date sort first, as an empty string is the smallest.
    return std::pair<std::string_view, std::size_t>(entry.second->date, entry.first);
  });
  for (const auto& [id_size, comment] : comments) {
    out += fmt::format("> Comment ({}{}{}): {}\n\n", comment->author,
                       comment->date.empty() ? "" : ", ", comment->date, comment->text);
  }
}

template <class Kind>
std::size_t count_blocks(const Document& document) {
  return std::ranges::count_if(
      document.blocks, [](const Block& block) { return std::holds_alternative<Kind>(block); });
}

void write_summary(std::string& out, const Document& document) {
  out += fmt::format("\n[Document: {} paragraphs", count_blocks<Paragraph>(document));
  // Counts of zero are left out, so a plain text ends with "[Document: 12 paragraphs. Complete.]".
  // The footnote count includes endnotes, which share the map, and notes that no paragraph refers
  // to.
  const std::pair<std::size_t, std::string_view> others[] = {
      {count_blocks<Table>(document), "tables"},
      {count_blocks<Image>(document), "images"},
      {document.footnotes.size(), "footnotes"},
      {document.comments.size(), "comments"}};
  for (const auto& [count, name] : others) {
    if (count > 0) out += fmt::format(", {} {}", count, name);
  }
  out += ". Complete.]\n";
}

}  // namespace

std::string render(const Document& document, const DocxReadConfig& config) {
  std::string out;
  // std::visit needs an overload for each type in Block, so a new block type does not compile
  // until it is handled here.
  const base::Overloaded write{[&](const Paragraph& paragraph) { write_paragraph(out, paragraph); },
                               [&](const Table& table) { write_table(out, table, config.tables); },
                               [&](const Image& image) {
                                 if (config.images != ImageMode::Skip)
                                   out += fmt::format("[image: {}]\n\n", image.name);
                               }};
  for (const auto& block : document.blocks) std::visit(write, block);
  if (config.footnotes) write_notes(out, document);
  if (config.comments) write_comments(out, document);
  write_summary(out, document);
  return out;
}

}  // namespace velmar_desktop::tools::docx::renderer
