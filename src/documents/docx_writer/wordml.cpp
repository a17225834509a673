/*
 * Turns text, Markdown and table rows into strings of WordprocessingML. runs_xml() parses the
 * Markdown and writes one run for each span, also for the cells of table_xml(), while text_xml()
 * escapes the text itself. Links are what reaches outside the string: their addresses go to the
 * caller's `add_link`, and only the id that comes back is written.
 */
#include "documents/docx_writer/wordml.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/xml.h"
#include "documents/docx_writer/inline_markdown.h"
#include "documents/package/relationships.h"

namespace velmar_desktop::tools::doc_create {
namespace {

/// Between the margins of an A4 page, in twentieths of a point.
constexpr std::size_t TEXT_WIDTH = 9026;

std::string run_xml(const Span& span) {
  // The properties are added in the order that Word demands: fonts, bold, italic, colour,
  // underline.
  std::string look;
  if (span.code) look += R"(<w:rFonts w:ascii="Consolas" w:hAnsi="Consolas" w:cs="Consolas"/>)";
  if (span.bold) look += "<w:b/>";
  if (span.italic) look += "<w:i/>";
  if (!span.link.empty()) look += R"(<w:color w:val="0563C1"/><w:u w:val="single"/>)";
  if (!look.empty()) look = fmt::format("<w:rPr>{}</w:rPr>", look);
  return fmt::format("<w:r>{}{}</w:r>", look, text_xml(span.text));
}

std::string table_properties_xml() {
  // The width counts in fiftieths of a percent, so 5000 is the full width.
  std::string xml = R"(<w:tblPr><w:tblW w:w="5000" w:type="pct"/><w:tblBorders>)";
  for (const auto* edge : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
    xml += fmt::format(R"(<w:{} w:val="single" w:sz="4" w:space="0" w:color="BFBFBF"/>)", edge);
  }
  return xml + R"(</w:tblBorders><w:tblCellMar><w:left w:w="108" w:type="dxa"/>)"
               R"(<w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr>)";
}

std::string row_xml(const Row& cells, std::size_t columns, bool is_header,
                    const AddLink& add_link) {
  std::string xml = is_header ? "<w:tr><w:trPr><w:tblHeader/></w:trPr>" : "<w:tr>";
  for (std::size_t i = 0; i < columns; ++i) {
    // A short row is filled up with empty cells, whose paragraph stays because Word requires one
    // in each cell. The division rounds down: four columns get 2256 each, 9024 of 9026 in all.
    xml += fmt::format(
        R"(<w:tc><w:tcPr><w:tcW w:w="{}" w:type="dxa"/></w:tcPr>)"
        R"(<w:p><w:pPr><w:spacing w:before="50" w:after="50"/></w:pPr>{}</w:p></w:tc>)",
        TEXT_WIDTH / columns, i < cells.size() ? runs_xml(cells[i], add_link, is_header) : "");
  }
  return xml + "</w:tr>";
}

}  // namespace

std::string text_xml(std::string_view text) {
  std::string xml;
  while (!text.empty()) {
    // For "a\r\nb" the pieces are a text, a carriage return that leaves nothing, a break and a
    // text.
    const auto plain = text.substr(0, text.find_first_of("\t\r\n"));
    if (!plain.empty())
      xml += fmt::format(R"(<w:t xml:space="preserve">{}</w:t>)", base::xml_escape(plain));
    if (text.starts_with('\t')) xml += "<w:tab/>";
    if (text.starts_with('\n')) xml += "<w:br/>";
    // At least one character goes in each round, or a separator at the front would keep the loop
    // from ending.
    text.remove_prefix(std::max<std::size_t>(plain.size(), 1));
  }
  return xml;
}

std::string runs_xml(std::string_view markdown, const AddLink& add_link, bool bold) {
  std::string xml;
  for (auto& span : parse_inline(markdown)) {
    span.bold |= bold;
    // A link whose label mixes looks has several spans, and each becomes a hyperlink with an
    // `add_link` call of its own.
    xml += span.link.empty() ? run_xml(span)
                             : fmt::format(R"(<w:hyperlink r:id="{}">{}</w:hyperlink>)",
                                           add_link(span.link), run_xml(span));
  }
  return xml;
}

std::string table_xml(const Row& headers, const std::vector<Row>& rows, const AddLink& add_link) {
  // At least one, since the widths are divided by it.
  auto columns = std::max<std::size_t>(headers.size(), 1);
  for (const auto& row : rows) columns = std::max(columns, row.size());

  auto xml = "<w:tbl>" + table_properties_xml() + "<w:tblGrid>";
  for (std::size_t i = 0; i < columns; ++i)
    xml += fmt::format(R"(<w:gridCol w:w="{}"/>)", TEXT_WIDTH / columns);
  xml += "</w:tblGrid>";
  // Word refuses a table without a row.
  if (!headers.empty() || rows.empty()) xml += row_xml(headers, columns, true, add_link);
  for (const auto& row : rows) xml += row_xml(row, columns, false, add_link);
  return xml + "</w:tbl>";
}

std::string part_xml(std::string_view root, std::string_view content) {
  return fmt::format(R"({0}<w:{1} xmlns:w="{2}" xmlns:r="{3}">{4}</w:{1}>)",
                     package::XML_DECLARATION, root, WORD_NAMESPACE, package::REFERENCES_NAMESPACE,
                     content);
}

std::string content_type_xml(std::string_view part, std::string_view kind) {
  return fmt::format(R"(<Override PartName="/{}" ContentType="application/)"
                     R"(vnd.openxmlformats-officedocument.wordprocessingml.{}+xml"/>)",
                     base::xml_escape(part), kind);
}

}  // namespace velmar_desktop::tools::doc_create
