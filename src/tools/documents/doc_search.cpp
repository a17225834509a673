/*
 * Looks for a phrase in a PDF, Word or Excel document and lists the matches with their place and
 * the text around them. execute checks the input and the file type, search_file builds the pattern
 * and gets the parsed document through the shared cache, and a Search walks its pages, blocks or
 * cells. The count and the report grow during that walk, so report comes after look_in.
 */
#include "tools/documents/doc_search.h"

#include "base/number.h"
#include "base/regex.h"
#include "base/text.h"
#include "documents/xlsx/columns.h"
#include "documents/xlsx/renderer.h"
#include "tools/documents/common.h"

namespace velmar_desktop::tools::doc_search {
namespace {

constexpr std::uint64_t DEFAULT_RESULTS = 10;
// Applies to each side of a match. look_in_text uses the same width to decide whether a later
// match is already visible.
constexpr std::size_t CONTEXT_BYTES = 200;
constexpr std::string_view BEFORE_FIRST_HEADING = "(start of document)";

/// A line break or a no-break space in the document stands for a blank in the query.
Result<base::Regex> phrase_of(std::string_view query) {
  std::vector<std::string> words;
  // Each word is escaped before the joining, so signs in the query stand for themselves while the
  // joint stays a pattern.
  for (const auto word : base::split_whitespace(query)) words.push_back(base::Regex::escape(word));
  // Without words the pattern would be empty and match everywhere.
  if (words.empty()) return fail("the query is empty");
  return base::Regex::create(base::join(words, R"(\s+)"), base::Regex::Case::Ignore);
}

/// The match with the text around it, on one line.
std::string excerpt(std::string_view text, const base::Match& match) {
  // Stops at 0 for a match near the beginning, where a plain unsigned subtraction would wrap, and
  // then falls on a character boundary. In ASCII text, a match from 500 to 510 shows bytes 300 to
  // 710.
  const auto start =
      base::floor_char_boundary(text, base::saturating_sub(match.start, CONTEXT_BYTES));
  const auto shown = base::cut_bytes(text.substr(start), match.end - start + CONTEXT_BYTES);
  // The dots depend on the length of the raw cut, since one_line may change the length of what is
  // printed.
  return fmt::format("{}{}{}", start > 0 ? "..." : "", documents::one_line(shown),
                     start + shown.size() < text.size() ? "..." : "");
}

// One object serves one document: count_ and report_ are not reset between calls of look_in.
class Search {
 public:
  Search(base::Regex phrase, std::uint64_t limit) : phrase_(std::move(phrase)), limit_(limit) {}

  void look_in(const pdf::models::PdfDocument& document) {
    for (const auto& page : document.pages) {
      look_in_text(page.text, fmt::format("page {}", page.number));
    }
  }

  void look_in(const docx::models::Document& document) {
    auto place = fmt::format("section: {}", BEFORE_FIRST_HEADING);
    for (const auto& block : document.blocks) {
      if (const auto* paragraph = std::get_if<docx::models::Paragraph>(&block)) {
        // The place changes before the heading itself is searched, so a match in a heading is
        // reported under that heading. A table takes the last heading before it.
        if (paragraph->style == docx::models::ParagraphStyle::Heading) {
          place = "section: " + documents::one_line(paragraph->text);
        }
        look_in_text(paragraph->text, place);
      } else if (const auto* table = std::get_if<docx::models::Table>(&block)) {
        for (const auto& row : table->rows) look_in_row(row, place);
      }
    }
  }

  void look_in(const xlsx::models::Workbook& workbook) {
    for (const auto& sheet : workbook.sheets) {
      for (const auto& row : sheet.rows) {
        for (const auto& cell : row.cells) {
          const auto text = xlsx::renderer::format_cell_value(cell.value);
          const auto match = phrase_.find(text);
          // The order of the tests matters: count_ grows only for a cell that matches. It goes on
          // past limit_, so that report can tell that matches were left out.
          if (!match || ++count_ > limit_) continue;
          report_ += fmt::format("- Sheet '{}', cell {}: {}\n", sheet.name,
                                 xlsx::cell_name(row.index, cell.col), excerpt(text, *match));
        }
      }
    }
  }

  std::string report(std::string_view query) const {
    if (count_ == 0) return fmt::format("No matches found for '{}'.\n", query);
    if (count_ <= limit_) return report_;
    // With a limit of 10 and 14 counted matches, the note says 10/14+. The count is a lower bound,
    // because matches close behind a counted one, and further ones in the same cell, are not
    // counted.
    return fmt::format("{}[... more matches truncated, showing {}/{}+]", report_, limit_, count_);
  }

 private:
  // The bar is not white space, so the words of a phrase do not match across two cells unless the
  // query holds the bar too. The excerpt can still show the neighbouring cells.
  void look_in_row(const std::vector<docx::models::Cell>& row, std::string_view place) {
    std::vector<std::string_view> texts;
    texts.reserve(row.size());
    for (const auto& cell : row) texts.push_back(cell.text);
    look_in_text(base::join(texts, " | "), place);
  }

  void look_in_text(std::string_view text, std::string_view place) {
    std::size_t shown_to = 0;
    for (const auto& match : phrase_.find_all(text)) {
      // Skips a match that the context after the last counted one already covers. After a match
      // ending at 510, shown_to is 710: one ending at 700 is passed over, one ending at 720 is
      // counted.
      if (match.end <= shown_to) continue;
      shown_to = match.end + CONTEXT_BYTES;
      if (++count_ > limit_) continue;
      report_ +=
          fmt::format("### Match {} ({})\n\n**>>> {}**\n\n", count_, place, excerpt(text, match));
    }
  }

  base::Regex phrase_;
  std::uint64_t limit_;
  std::uint64_t count_ = 0;
  std::string report_;
};

Result<std::string> search_file(const fs::path& path, std::string_view query, std::uint64_t limit,
                                const ToolContext& context) {
  // Comes first, so that a bad query fails before the document is parsed.
  auto phrase = TRY(phrase_of(query));
  Search search(std::move(phrase), limit);
  auto& cache = *context.doc_cache;
  const auto extension = base::lower_extension(path);
  if (extension == "pdf") {
    search.look_in(*TRY(
        get_or_parse_pdf(cache, path, pdf::models::PdfReadConfig::deep(), context.cancel_token)));
  } else if (extension == "docx") {
    search.look_in(*TRY(get_or_parse_docx(cache, path, docx::models::DocxReadConfig::quick())));
  } else {
    // Serves xlsx and xlsm, the two extensions left of those that execute lets through.
    search.look_in(*TRY(get_or_parse_xlsx(cache, path, {.max_rows = std::nullopt})));
  }
  return search.report(query);
}

}  // namespace

ToolResult DocSearch::execute(const Json& input, const ToolContext& context) {
  // Called for its failure alone: a missing path is named before a missing query.
  TRY(required_string(input, "path"));
  const auto query = TRY(required_string(input, "query"));
  const auto path = TRY(existing_path(input, context));
  if (const auto extension = base::lower_extension(path);
      !base::is_one_of(extension, {"pdf", "docx", "xlsx", "xlsm"})) {
    return fail("doc_search supports .docx, .xlsx, .pdf -- got .{}", extension);
  }
  const auto limit = base::get_u64(input, "max_results").value_or(DEFAULT_RESULTS);
  return documents::answer(
      TRY(with_context(search_file(path, query, limit, context), "doc_search error")));
}

}  // namespace velmar_desktop::tools::doc_search
