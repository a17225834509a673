/*
 * Compares two versions of a document and reports the differences as Markdown. Each file is
 * flattened into a list of blocks (headings, paragraphs or sentences, table rows), each block
 * carrying the path of its section; the two lists are compared, and the changes are grouped under
 * those sections. Changes refer to blocks by pointer, and table rows find their headers by their
 * position in the list, so both lists must stay alive and unmoved until the report is written.
 */
#include "tools/documents/versions.h"

#include "base/regex.h"
#include "base/text.h"
#include "documents/bridge/convert.h"
#include "documents/diff/compare.h"
#include "tools/documents/common.h"
#include "tools/documents/headings.h"
#include "workspace/paths.h"

namespace velmar_desktop::tools::doc_diff {
namespace {

namespace model = docproc::model;
using diff::Block;
using documents::one_line;
using Blocks = std::vector<Block>;

constexpr std::size_t MAX_LABEL_BYTES = 60;
constexpr std::size_t MAX_SECTION_BYTES = 300;

/// Lays a document out as the blocks that are compared.
class Flattener {
 public:
  /// A PDF shows no paragraphs, and its lines break anew with each edit; its sentences stay.
  explicit Flattener(bool by_sentence) : by_sentence_(by_sentence) {}

  // Callable on a temporary only, because the blocks are moved out at the end and the object is
  // used up.
  Result<Blocks> read(const fs::path& path, const ToolContext& context) && {
    auto& cache = *context.doc_cache;
    const auto extension = base::lower_extension(path);
    if (extension == "docx") {
      add_docx(*TRY(get_or_parse_docx(cache, path, docx::models::DocxReadConfig::deep())));
    } else if (extension == "pdf") {
      add_pdf(*TRY(
          get_or_parse_pdf(cache, path, pdf::models::PdfReadConfig::deep(), context.cancel_token)));
      // Without this, a scan would look like a version from which all the text was removed.
      if (blocks_.empty()) return fail("the PDF has no text to compare; it may be a scan");
    } else {
      add_nodes(TRY(documents::read_whole(path, context))->nodes, "");
    }
    return std::move(blocks_);
  }

 private:
  void add_docx(const docx::models::Document& document) {
    add_nodes(docproc_bridge::convert_docx(document, {}).nodes, "");
    // Notes and comments follow the body under section names of their own, so a change in them is
    // not reported under some heading of the text.
    for (const auto& [id, text] : document.footnotes) add_text(text, "(notes)");
    for (const auto& [id, comment] : document.comments) {
      add_text(fmt::format("{}: {}", comment.author, comment.text), "(comments)");
    }
  }

  void add_pdf(const pdf::models::PdfDocument& document) {
    std::string section;
    std::string body;
    for (const auto& line : documents::lines_of(document)) {
      // Only real headings open a section. Clauses and guessed headings join the running text,
      // where a wrong guess does no more than end up inside a sentence.
      if (line.rank && *line.rank < documents::CLAUSE_RANK) {
        // The collected text belongs to the section before this heading, so it must be added
        // before `section` changes; the exchange also empties `body` for the next one.
        add_text(std::exchange(body, {}), section);
        section = add_heading(line.text, "");
      } else {
        // Lines are joined across page breaks as well, so a sentence that wraps at a new place
        // still compares equal.
        body.append(line.text) += ' ';
      }
    }
    add_text(body, section);
  }

  void add_nodes(model::Nodes nodes, const std::string& section) {
    for (const auto& node : nodes) {
      node.match(
          [&](const model::Section& part) {
            // The argument is evaluated before the call, so the heading's block comes before those
            // of its children.
            add_nodes(part.children, add_heading(part.heading, section));
          },
          [&](const model::Sheet& sheet) {
            add_nodes(sheet.children, add_heading(sheet.path_entry(), section));
          },
          [&](const model::Paragraph& paragraph) { add_text(paragraph.text, section); },
          [&](const model::List& list) {
            for (const auto& item : list.items) add_text(item.text, section);
          },
          [&](const model::Table& table) { add_table(table, section); }, [](const auto&) {});
    }
  }

  /// Yields the section that the heading opens.
  std::string add_heading(std::string_view heading, const std::string& parent) {
    const auto text = one_line(heading);
    // Nested headings give "Terms > Payment". The path is shortened but the block keeps the full
    // heading, so a change at the end of a long heading is still seen.
    auto section = base::shorten(parent.empty() ? text : parent + " > " + text, MAX_SECTION_BYTES);
    blocks_.push_back({Block::Kind::Heading, section, text});
    return section;
  }

  void add_text(std::string_view text, const std::string& section) {
    // A full stop after one or two digits does not end a sentence, so "1. Delivery" stays whole,
    // while "in 2024. The" is split. The ideographic full stop needs no space after it.
    static const base::Regex SENTENCE_END(R"((?<=[^0-9][.!?]|[0-9]{3}\.)\s|(?<=。))");
    std::size_t start = 0;
    const auto add_until = [&](std::size_t end) {
      // Blank pieces give no block, but `start` moves on all the same.
      auto words = one_line(text.substr(start, end - start));
      if (!words.empty()) blocks_.push_back({Block::Kind::Paragraph, section, std::move(words)});
      start = end;
    };
    if (by_sentence_) {
      for (const auto& end : SENTENCE_END.find_all(text)) add_until(end.end);
    }
    // Adds what follows the last sentence end, or the whole text when it is not split.
    add_until(text.size());
  }

  void add_table(const model::Table& table, const std::string& section) {
    // Numbers the rows from here: the headers get 0 and the first data row 1. `describe_cells`
    // steps back by that number to reach the headers, so they are added even when empty, and
    // nothing else may come between the rows of a table.
    const auto first = blocks_.size();
    const auto add_row = [&](std::vector<std::string> cells) {
      // Empty cells at the end are then dropped, so that a row does not differ by blank columns
      // alone; `cell_at` reads them as "".
      for (auto& cell : cells) cell = one_line(cell);
      while (!cells.empty() && cells.back().empty()) cells.pop_back();
      auto text = base::join(cells, " | ");
      blocks_.push_back(
          {Block::Kind::Row, section, std::move(text), std::move(cells), blocks_.size() - first});
    };
    add_row(table.headers);
    for (const auto& row : table.rows) {
      std::vector<std::string> cells;
      cells.reserve(row.size());
      for (const auto& value : row) cells.push_back(exact_text(value));
      add_row(std::move(cells));
    }
  }

  /// A percentage is usually printed rounded, which would hide a small change.
  static std::string exact_text(const model::CellValue& value) {
    // 0.12345 gives "12.345%". Twelve digits also hide the noise of the multiplication: 0.07 * 100
    // prints as "7%".
    const auto* percent = value.as<model::cell::Percent>();
    return percent != nullptr ? fmt::format("{:.12g}%", percent->value * 100) : value.to_string();
  }

  bool by_sentence_;
  Blocks blocks_;
};

std::string_view cell_at(const Block& row, std::size_t column) {
  return column < row.cells.size() ? std::string_view(row.cells[column]) : "";
}

std::string label_of(std::string_view text) {
  return text.empty() ? "" : fmt::format(" ({})", base::shorten(text, MAX_LABEL_BYTES));
}

std::string describe_cells(const Block& before, const Block& after) {
  // `after` must be the element in the flattened list itself, as a copy has no headers in front of
  // it.
  const auto& headers = *(&after - after.row);
  std::string out;
  // Running to the longer row shows an added or removed column as a change from or to nothing.
  for (std::size_t column = 0; column < std::max(before.cells.size(), after.cells.size());
       ++column) {
    if (cell_at(before, column) == cell_at(after, column)) continue;
    // Rows and columns count from 1, with the headers as row 1. The row is labelled by its first
    // cell and the column by its header, except where the changed cell is that label itself: "row
    // 3 (Rent), column 2 (Price)".
    out += fmt::format("- Changed cell, row {}{}, column {}{}: {}\n", after.row + 1,
                       label_of(column > 0 ? cell_at(after, 0) : ""), column + 1,
                       label_of(after.row > 0 ? cell_at(headers, column) : ""),
                       diff::mark_changed_words(cell_at(before, column), cell_at(after, column)));
  }
  return out;
}

std::string describe(const diff::Change& change) {
  // At least one side must be set; a change without either would be dereferenced as null.
  const auto& block = change.after != nullptr ? *change.after : *change.before;
  // Indexed by the value of the block's kind, so the order must follow that enumeration. The empty
  // entry makes a paragraph read "- Added: ...".
  constexpr std::array NOUNS{" heading", "", " row"};
  const auto* noun = NOUNS[std::to_underlying(block.kind)];
  if (change.before == nullptr) return fmt::format("- Added{}: {}\n", noun, block.text);
  if (change.after == nullptr) return fmt::format("- Removed{}: {}\n", noun, block.text);
  if (block.kind == Block::Kind::Row) return describe_cells(*change.before, block);
  return fmt::format("- Changed{}: {}\n", noun,
                     diff::mark_changed_words(change.before->text, block.text));
}

std::string report(const std::vector<diff::Change>& changes) {
  if (changes.empty()) return "No differences found in the text. Formatting is not compared.\n";
  // A change without a `before` is an addition and one without an `after` a removal; the rest have
  // both and count as changed.
  const auto added = std::ranges::count(changes, nullptr, &diff::Change::before);
  const auto removed = std::ranges::count(changes, nullptr, &diff::Change::after);
  auto out = fmt::format("Summary: {} changed, {} added, {} removed. Marks: [-old-] [+new+]\n",
                         std::ssize(changes) - added - removed, added, removed);
  // Empty at first, which differs even from the section name "", so changes before any heading
  // still get "(start of document)".
  std::optional<std::string_view> shown;
  for (const auto& change : changes) {
    const auto& section = (change.after != nullptr ? change.after : change.before)->section;
    if (shown != section) {
      out += fmt::format("\n### {}\n", section.empty() ? "(start of document)" : section);
    }
    shown = section;
    out += describe(change);
  }
  return out;
}

}  // namespace

ToolResult compare_versions(const Json& input, const ToolContext& context) {
  const auto old_name = TRY(required_string(input, "path_old"));
  const auto new_name = TRY(required_string(input, "path_new"));
  const auto old_path = TRY(validate_path(old_name, context.workspace)).path;
  const auto new_path = TRY(validate_path(new_name, context.workspace)).path;
  // One PDF is enough to split both files into sentences; otherwise whole paragraphs on one side
  // would be compared with single sentences on the other.
  const bool by_sentence =
      base::lower_extension(old_path) == "pdf" || base::lower_extension(new_path) == "pdf";
  const auto before =
      TRY(with_context(Flattener(by_sentence).read(old_path, context), "Error reading old file"));
  const auto after =
      TRY(with_context(Flattener(by_sentence).read(new_path, context), "Error reading new file"));
  // The title shows the names as they were given, not the resolved paths.
  return documents::answer(fmt::format("## Document Diff: '{}' vs '{}'\n\n{}", old_name, new_name,
                                       report(diff::compare(before, after))));
}

}  // namespace velmar_desktop::tools::doc_diff
