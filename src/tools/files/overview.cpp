/*
 * Condenses the text read from a PDF, Word or Excel document into a short profile, and keeps such
 * profiles as "### name" sections in a workspace's documents overview. build_file_profile picks a
 * profiler by extension; the other two public functions hand workspace::update_documents_overview
 * a callback that turns the present text into the new one. A section runs from its header line to
 * the next line that starts with the header mark.
 */
#include "tools/files/overview.h"

#include <algorithm>
#include <utility>

#include "base/date.h"
#include "base/number.h"
#include "base/regex.h"
#include "base/text.h"
#include "workspace/layout.h"

namespace velmar_desktop::tools::files {
namespace {

constexpr std::string_view HEADER_MARK = "### ";
constexpr std::size_t MAX_OVERVIEW_BYTES = 2000;
constexpr std::size_t MAX_HEADINGS = 5;
constexpr std::ptrdiff_t MAX_FORMULAS = 999;

std::string pdf_profile(std::string_view text) {
  static const base::Regex header(R"((?m)^\[(?:PDF Summary -- )?([0-9]+) pages, )");
  // The bracketed header may follow a warning, so it is sought at the start of a line, not of the
  // text. "[12 pages, 3 scanned" gives 12; without a header the "[Page " marks are counted, and a
  // result of 0 is shown as 1.
  const auto match = header.find(text);
  const std::uint64_t pages =
      match ? base::parse_u64((*match)[1]).value_or(0) : base::split(text, "[Page ").size() - 1;
  return fmt::format("Pages: ~{} | Chars: {}", std::max<std::uint64_t>(pages, 1), text.size());
}

std::string workbook_profile(std::string_view text) {
  std::vector<std::string_view> sheets;
  std::size_t rows = 0;
  for (auto line : base::lines(text)) {
    if (line.starts_with('|')) ++rows;
    if (!line.starts_with("## ")) continue;
    // The longer mark goes first: "## Sheet: Sales" becomes " Sales", while stripping "## " first
    // would leave "Sheet: Sales".
    for (const std::string_view mark : {"## Sheet:", "## "}) {
      while (line.starts_with(mark)) line.remove_prefix(mark.size());
    }
    const auto name = base::trim(line);
    if (!name.empty() && !name.starts_with('[')) sheets.push_back(name);
  }
  // Equals signs anywhere in the text stand in for formulas, so the number is rough and stops at
  // 999.
  return fmt::format("Sheets: [{}]\nRows: ~{} | Formulas: ~{}", base::join(sheets, ", "), rows,
                     std::min(std::ranges::count(text, '='), MAX_FORMULAS));
}

std::string word_profile(std::string_view text) {
  std::vector<std::string_view> headings;
  std::size_t paragraphs = 0;
  for (const auto line : base::lines(text)) {
    if (!line.empty()) ++paragraphs;
    if (line.starts_with('#') && headings.size() < MAX_HEADINGS)
      headings.push_back(base::trim(line));
  }
  return fmt::format("Headings: {}\nParagraphs: ~{}",
                     headings.empty() ? "No headings" : base::join(headings, ", "), paragraphs);
}

std::string header_of(std::string_view name) {
  return fmt::format("{}{}", HEADER_MARK, name);
}

/// `text` with `replacement` in place of the first section under `header`, and without later ones.
std::string replace_sections(std::string_view text, std::string_view header,
                             std::string_view replacement) {
  std::string out;
  bool dropping = false;
  for (const auto line : base::lines(text)) {
    if (line.starts_with(HEADER_MARK)) dropping = line == header;
    // The exchange hands out the replacement at the first dropped line and an empty view from then
    // on, so a second section with the same header vanishes.
    if (dropping) {
      out += std::exchange(replacement, "");
    } else {
      out.append(line) += '\n';
    }
  }
  return out;
}

std::string append_section(std::string text, std::string_view section) {
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += section;
  const auto section_start = fmt::format("\n{}", HEADER_MARK);
  while (text.size() > MAX_OVERVIEW_BYTES && text.contains(section_start)) {
    // Cuts just after the newline, so the text now starts with a header. The new section is last
    // and stays even if it alone exceeds the limit.
    text.erase(0, text.find(section_start) + 1);
  }
  return text;
}

}  // namespace

std::string build_file_profile(std::string_view extension, std::string_view text) {
  if (!base::is_one_of(extension, {"pdf", "docx", "xlsx", "xlsm"})) return "";
  const auto facts = extension == "pdf"    ? pdf_profile(text)
                     : extension == "docx" ? word_profile(text)
                                           : workbook_profile(text);
  return fmt::format("{} | Updated: {}", facts, base::format_local(base::wall_now(), "%Y-%m-%d"));
}

void update_workspace_documents(const fs::path& workspace, std::string_view name,
                                std::string_view profile) {
  const auto header = header_of(name);
  const auto section = fmt::format("{}\n{}\n", header, profile);
  workspace::update_documents_overview(workspace, [&](const std::string& text) {
    const bool listed = std::ranges::count(base::lines(text), header) > 0;
    return std::string(base::trim_end(listed ? replace_sections(text, header, section)
                                             : append_section(text, section)));
  });
}

void remove_workspace_document(const fs::path& workspace, std::string_view name) {
  const auto header = header_of(name);
  workspace::update_documents_overview(
      workspace, [&](const std::string& text) -> std::optional<std::string> {
        // Only a cheap test: "### a.pdf" also occurs in "### a.pdf.docx", but replace_sections
        // compares whole lines and leaves that section alone.
        if (!text.contains(header)) return std::nullopt;
        return std::string(base::trim_end(replace_sections(text, header, "")));
      });
}

}  // namespace velmar_desktop::tools::files
