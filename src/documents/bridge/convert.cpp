/*
 * Turns what the Word and Excel readers give into one neutral tree of nodes. Word blocks pass in
 * their order through an outline, where headings open sections, while each sheet becomes a node of
 * its own. Tables from both sides are first brought to rows of typed cells by a `rows_of` and then
 * built by `table_of`. The word count gathers in one `DocumentMeta` along the way.
 */
#include "documents/bridge/convert.h"

#include <algorithm>

#include "base/text.h"
#include "docproc/extract/entity.h"
#include "docproc/parse/csv.h"
#include "docproc/parse/outline.h"

namespace velmar_desktop::tools::docproc_bridge {
namespace {

using namespace docproc::model;

/// The most columns that a Word table can have.
constexpr std::size_t MAX_COLUMN_SPAN = 63;
/// The most empty cells that are made up to keep a sheet's values in their columns.
constexpr std::size_t MAX_PADDING_CELLS = 4'000'000;

std::size_t count_words(std::string_view text) {
  return base::split_whitespace(text).size();
}

/// The headers are as wide as the widest row, because rendering cuts rows to their width.
Table table_of(std::vector<Row> rows, DocumentMeta& meta) {
  std::size_t width = 0;
  for (const auto& row : rows) {
    width = std::max(width, row.size());
    for (const auto& value : row) {
      const auto* text = value.as<cell::Text>();
      // A text counts its words, an empty cell nothing and any other value one: "net price", 12
      // and a blank add 3.
      if (!value.as<cell::Empty>()) meta.word_count += text ? count_words(text->value) : 1;
    }
  }
  Table table;
  // Needs at least one row, which both callers check before they come here.
  for (const auto& value : rows.front()) table.headers.push_back(value.to_string());
  table.headers.resize(width);
  rows.erase(rows.begin());
  table.rows = std::move(rows);
  return table;
}

/// Typed only where that keeps the wording: "007" and "1.50" stay texts.
CellValue value_of(const docx::models::Cell& source) {
  auto typed = docproc::parse::csv::auto_detect_type(source.text);
  if (typed.to_string() == source.text) return typed;
  return cell::Text{source.text};
}

std::vector<Row> rows_of(const docx::models::Table& table) {
  std::vector<Row> rows;
  for (const auto& cells : table.rows) {
    auto& row = rows.emplace_back();
    for (const auto& source : cells) {
      row.push_back(value_of(source));
      // A colspan of 3 gives the value and two empty cells, which keeps later values under their
      // headers. 0 is raised to 1, so that `span - 1` cannot wrap round.
      const auto span = std::clamp<std::size_t>(source.colspan, 1, MAX_COLUMN_SPAN);
      row.insert(row.end(), span - 1, cell::Empty{});
    }
  }
  return rows;
}

void add_paragraph(const docx::models::Paragraph& paragraph, docproc::parse::Outline& outline,
                   DocumentMeta& meta) {
  using Style = docx::models::ParagraphStyle;
  // An empty paragraph is dropped before its style is looked at, so an empty heading opens no
  // section.
  if (paragraph.text.empty()) return;
  meta.word_count += count_words(paragraph.text);
  // The first title wins for the metadata, and it still goes into the body as a paragraph.
  if (paragraph.style == Style::Title && !meta.title) meta.title = paragraph.text;
  if (paragraph.style == Style::Heading) {
    outline.open_section(paragraph.text, paragraph.heading_level);
  } else {
    outline.push_node(docproc::extract::entity::paragraph_with_entities(paragraph.text));
  }
}

CellValue value_of(const xlsx::models::XlsxValue& value) {
  using Kind = xlsx::models::XlsxValue::Kind;
  switch (value.kind) {
    case Kind::Text:
    case Kind::Error: return cell::Text{value.text};
    case Kind::Number: return cell::Number{value.number};
    case Kind::Bool: return cell::Bool{value.flag};
    case Kind::Date: return cell::Date{value.text};
    case Kind::Percent: return cell::Percent{value.number};
    case Kind::Empty: break;
  }
  return cell::Empty{};
}

/// `padding` is what is left of the empty cells; without them, a row's values close ranks.
std::vector<Row> rows_of(const xlsx::models::Sheet& sheet, std::size_t& padding) {
  std::vector<Row> rows;
  for (const auto& stored : sheet.rows) {
    // Rows without cells vanish, so a row's index here need not be its place in the sheet.
    if (stored.cells.empty()) continue;
    auto& row = rows.emplace_back();
    row.reserve(stored.cells.size());
    for (const auto& source : stored.cells) {
      // With cells at columns 0 and 3, the row has size 1 when the second comes, so two blanks go
      // in and the value lands at index 3. The first test also keeps the unsigned subtraction from
      // wrapping. A gap wider than what is left gets no blanks at all.
      if (source.col > row.size() && source.col - row.size() <= padding) {
        padding -= source.col - row.size();
        row.resize(source.col, cell::Empty{});
      }
      row.push_back(value_of(source.value));
    }
  }
  return rows;
}

}  // namespace

ParsedDocument convert_docx(const docx::models::Document& document, DocumentSource source) {
  DocumentMeta meta;
  docproc::parse::Outline outline;
  for (const auto& block : document.blocks) {
    if (const auto* paragraph = std::get_if<docx::models::Paragraph>(&block)) {
      add_paragraph(*paragraph, outline, meta);
    } else if (const auto* table = std::get_if<docx::models::Table>(&block)) {
      if (!table->rows.empty()) outline.push_node(table_of(rows_of(*table), meta));
    }
  }
  return {std::move(source), std::move(meta), std::move(outline).finish()};
}

ParsedDocument convert_xlsx(const xlsx::models::Workbook& workbook, DocumentSource source) {
  ParsedDocument document{.source = std::move(source)};
  // One allowance serves the whole workbook, so many sparse sheets cannot multiply it.
  auto padding = MAX_PADDING_CELLS;
  for (const auto& stored : workbook.sheets) {
    Sheet sheet{.name = stored.name};
    // A sheet without rows still gets its node, with no table in it.
    if (auto rows = rows_of(stored, padding); !rows.empty()) {
      sheet.children.emplace_back(table_of(std::move(rows), document.meta));
    }
    document.nodes.emplace_back(std::move(sheet));
  }
  return document;
}

}  // namespace velmar_desktop::tools::docproc_bridge
