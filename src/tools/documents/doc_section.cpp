/*
 * Returns one named part of a Word, Excel or PDF document. Each reader parses through the shared
 * cache, builds a list of headings with a rank and a position, and has require_part choose a range
 * of positions, whose content it then renders. A position is a paragraph or table row in Word, a
 * sheet in Excel and a line in a PDF. The code that numbers positions and the code that reads the
 * range must count alike.
 */
#include "tools/documents/doc_section.h"

#include "base/text.h"
#include "documents/docx/renderer.h"
#include "documents/xlsx/renderer.h"
#include "tools/documents/common.h"
#include "tools/documents/headings.h"

namespace velmar_desktop::tools::doc_section {
namespace {

using namespace documents;
namespace word = docx::models;

constexpr const char* READ_FAILED = "doc_section error";
constexpr std::size_t MAX_LISTED_HEADINGS = 30;
constexpr std::size_t MAX_HEADING_BYTES = 120;

// Turns a miss in find_part into a message that the caller can act on, by naming the headings that
// do exist.
Result<Part> require_part(const std::vector<Heading>& headings, std::string_view wanted,
                          Prefer prefer = Prefer::First) {
  if (const auto part = find_part(headings, wanted, prefer)) return *part;
  if (headings.empty()) {
    return fail("Section '{}' not found: the document has no headings. Use query instead.", wanted);
  }
  // Ranks from CLAUSE_RANK up belong to clauses. They stay out of the list when there is a real
  // heading, so that they do not use up its places; a document with clauses alone lists those.
  const bool any_real =
      std::ranges::any_of(headings, [](const auto& heading) { return heading.rank < CLAUSE_RANK; });
  std::vector<std::string> names;
  for (const auto& heading : headings) {
    if (any_real && heading.rank >= CLAUSE_RANK) continue;
    // Tested after the filter, so the dots mean that a further name was left out: 30 headings give
    // 30 names, 31 give 30 names and the dots.
    if (names.size() == MAX_LISTED_HEADINGS) {
      names.emplace_back("...");
      break;
    }
    names.push_back(fmt::format("'{}'", base::shorten(one_line(heading.text), MAX_HEADING_BYTES)));
  }
  return fail("Section '{}' not found. Available: {}", wanted, base::join(names, ", "));
}

// Text without a clause rank adds nothing. Only the first line, cut to MAX_HEADING_BYTES, becomes
// the heading, since the text may be a whole paragraph.
void add_clause(std::string_view text, std::size_t position, std::vector<Heading>& headings) {
  if (const auto rank = clause_rank(text)) {
    headings.push_back(
        {std::string(base::cut_bytes(base::take_line(text), MAX_HEADING_BYTES)), *rank, position});
  }
}

/// Every paragraph and every table row has a position: contracts in two languages are often laid
/// out as one table, with a clause in each row.
std::vector<Heading> headings_of(const word::Document& document) {
  std::vector<Heading> headings;
  // slice counts again in the same way, so a change to what takes a position must be made in both.
  // A paragraph, a table of three rows and another paragraph take 0, 1 to 3 and 4.
  std::size_t position = 0;
  for (const auto& block : document.blocks) {
    if (const auto* paragraph = std::get_if<word::Paragraph>(&block)) {
      if (paragraph->style == word::ParagraphStyle::Heading) {
        headings.push_back({paragraph->text, paragraph->heading_level, position});
      } else {
        add_clause(paragraph->text, position, headings);
      }
      ++position;
    } else if (const auto* table = std::get_if<word::Table>(&block)) {
      for (const auto& row : table->rows) {
        // Wider rows are not searched for clauses, but they still take a position below.
        if (row.size() <= 2) {
          // Both cells may begin the same clause; the first one speaks for the row.
          const auto cell = std::ranges::find_if(
              row, [](const word::Cell& each) { return clause_number(each.text).has_value(); });
          if (cell != row.end()) add_clause(cell->text, position, headings);
        }
        ++position;
      }
    }
  }
  return headings;
}

/// With the notes that its paragraphs refer to.
word::Document slice(const word::Document& document, const Part& part) {
  word::Document out;
  std::size_t position = 0;
  // Moves the counter on each call, so it must be called exactly once for each paragraph and each
  // row, kept or not. The end is exclusive, and a part without one runs to the end of the
  // document.
  const auto next_is_inside = [&] {
    const auto here = position++;
    return here >= part.begin && here < part.end.value_or(SIZE_MAX);
  };
  for (const auto& block : document.blocks) {
    if (const auto* table = std::get_if<word::Table>(&block)) {
      word::Table kept;
      for (const auto& row : table->rows) {
        if (next_is_inside()) kept.rows.push_back(row);
      }
      // A part may begin or end inside a table, which then keeps some of its rows. A table with no
      // row inside is dropped whole.
      if (!kept.rows.empty()) out.blocks.emplace_back(std::move(kept));
    } else if (const auto* paragraph = std::get_if<word::Paragraph>(&block)) {
      if (!next_is_inside()) continue;
      out.blocks.push_back(block);
      for (const auto& key : paragraph->note_refs) {
        const auto note = document.footnotes.find(key);
        // A reference whose note is not in the document is passed over.
        if (note != document.footnotes.end()) out.footnotes.insert(*note);
      }
    }
  }
  return out;
}

ToolResult read_docx(const fs::path& path, std::string_view wanted, const ToolContext& context) {
  const auto config = word::DocxReadConfig::deep();
  const auto document =
      TRY(with_context(get_or_parse_docx(*context.doc_cache, path, config), READ_FAILED));
  const auto part = TRY(require_part(headings_of(*document), wanted));
  return answer(docx::renderer::render(slice(*document, part), config));
}

ToolResult read_sheet(const fs::path& path, std::string_view wanted, const ToolContext& context) {
  auto config = xlsx::models::XlsxReadConfig::deep();
  const auto workbook =
      TRY(with_context(get_or_parse_xlsx(*context.doc_cache, path, config), READ_FAILED));
  std::vector<Heading> names;
  names.reserve(workbook->sheets.size());
  // Sheets pose as headings of equal rank. names.size() is read before the push, so the first
  // sheet gets 0 and part.begin can be used as an index into workbook->sheets.
  for (const auto& sheet : workbook->sheets) names.push_back({sheet.name, 1, names.size()});
  // The name is accepted with or without "Sheet: " in front.
  const auto part =
      TRY(require_part(names, base::strip_prefix(wanted, "Sheet: ").value_or(wanted)));

  // Set after the workbook was fetched, so it affects the rendering and not the parse.
  config.tables = ooxml::TableMode::Markdown;
  auto [text, total_bytes] = xlsx::renderer::render_start(
      {.sheets = {workbook->sheets[part.begin]}}, config, MAX_ANSWER_BYTES);
  // total_bytes is the size before the cut, so a larger value than the text means that the reader
  // must be told of the rest.
  if (total_bytes > text.size()) text += truncation_note(total_bytes);
  return ToolResult::success(std::move(text));
}

ToolResult read_pdf(const fs::path& path, std::string_view wanted, const ToolContext& context) {
  const auto document =
      TRY(with_context(get_or_parse_pdf(*context.doc_cache, path,
                                        pdf::models::PdfReadConfig::deep(), context.cancel_token),
                       READ_FAILED));
  const auto lines = lines_of(*document);
  std::vector<Heading> headings;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The position is the index in lines. Lines without a rank count too, so the part can be read
    // straight from lines.
    if (const auto rank = lines[i].rank) headings.push_back({lines[i].text, *rank, i});
  }
  const auto part = TRY(require_part(headings, wanted, Prefer::Longest));

  std::string text;
  for (auto i = part.begin; i < part.end.value_or(lines.size()); ++i) {
    if (i == part.begin || lines[i].page != lines[i - 1].page) {
      text += fmt::format("--- Page {} ---\n", lines[i].page);
    }
    text.append(lines[i].text) += '\n';
  }
  return answer(text);
}

}  // namespace

ToolResult DocSection::execute(const Json& input, const ToolContext& context) {
  const auto path = TRY(existing_path(input, context));
  // An absent section and a blank one both end up empty here and fail alike.
  const auto wanted = base::trim(base::get_string(input, "section").value_or(""));
  if (wanted.empty()) return fail("Missing required parameter: section");
  const auto extension = base::lower_extension(path);
  if (extension == "docx") return read_docx(path, wanted, context);
  if (extension == "xlsx" || extension == "xlsm") return read_sheet(path, wanted, context);
  if (extension == "pdf") return read_pdf(path, wanted, context);
  return fail("doc_section supports .docx, .xlsx, .pdf -- got .{}", extension);
}

}  // namespace velmar_desktop::tools::doc_section
