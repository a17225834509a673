/// How far the readers agree with openpyxl and python-docx on the real documents.

#include "base/json.h"
#include "bench/files/peers.h"
#include "documents/docx/parser.h"
#include "documents/xlsx/parser.h"

using namespace velmar_desktop::tools;

namespace {

// A percentage is compared by its number, and whatever is neither a flag nor a number by its text.
Json value_json(const xlsx::models::XlsxValue& value) {
  using xlsx::models::XlsxValue;
  if (value.kind == XlsxValue::Bool) return value.flag;
  if (value.kind == XlsxValue::Number || value.kind == XlsxValue::Percent) return value.number;
  return value.text;
}

Json cells_of(const fs::path& path) {
  auto sheets = Json::object();
  // A workbook that cannot be read counts as one without sheets, so the comparison goes on and
  // shows it as empty.
  const auto workbook = xlsx::parser::parse_xlsx(path, {.sheets = xlsx::models::SheetMode::All})
                            .value_or(xlsx::models::Workbook());
  for (const auto& sheet : workbook.sheets) {
    for (const auto& row : sheet.rows) {
      for (const auto& cell : row.cells) {
        // The first cell creates the sheet's entry, so a sheet without cells does not appear at
        // all.
        sheets[sheet.name].push_back(Json::array({row.index, cell.col, value_json(cell.value)}));
      }
    }
  }
  return sheets;
}

// Only paragraphs at the top level of the document count, in their order; other blocks are passed
// over. A document that fails to parse gives an empty list.
Json paragraphs_of(const fs::path& path) {
  using namespace docx::models;
  auto texts = Json::array();
  const auto document =
      docx::parser::parse_docx(path, {.images = ImageMode::Skip}).value_or(Document());
  for (const auto& block : document.blocks) {
    if (const auto* paragraph = std::get_if<Paragraph>(&block)) texts.push_back(paragraph->text);
  }
  return texts;
}

// The readings of all files of one kind go under their paths into a single file, whose name the
// script receives.
void compare(const std::string& kind, Json (*read)(const fs::path&)) {
  auto readings = Json::object();
  for (const auto& file : support::corpus_files(kind)) readings[file.string()] = read(file);
  const support::TempWorkspace ws;
  fmt::print("{}", bench::peer({"compare", kind, ws.write("ours.json", base::dump(readings))}));
}

}  // namespace

int main() {
  compare("xlsx", cells_of);
  compare("docx", paragraphs_of);
}
