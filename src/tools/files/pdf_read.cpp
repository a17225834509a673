/*
 * Turns a PDF into the text that a tool call returns. execute runs a Python extraction, whose JSON
 * answer extract keeps in a Reading; read_scanned_pages then puts the OCR service's text into
 * scanned pages, body_text joins pages, tables and notes, and a summary may take the place of that
 * body on request. The order matters, as each step works on what the one before left in the
 * Reading or the body. A failed extraction ends the call, while a failed summary request only adds
 * a note.
 */
#include "tools/files/pdf_read.h"

#include <algorithm>
#include <set>

#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "documents/pdf/parser.h"
#include "sandbox/python_runtime.h"
#include "sandbox/sandbox.h"
#include "tools/files/common.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::pdf_read {
namespace {

using namespace pdf::models;

constexpr base::Logger LOG("velmar_desktop::tools::pdf_read");
constexpr const char* TABLES_HINT =
    "python3 -m pip install --target ~/.velmar/python/site-packages pdfplumber";

struct Service {
  std::string_view name;
  std::string_view path;
  std::chrono::seconds time_limit;
};

constexpr Service OCR{"OCR", "/api/pdf-ocr", std::chrono::seconds(30)};
constexpr Service SUMMARY{"summarize", "/api/pdf-summarize", std::chrono::seconds(15)};

/// The script's answer, and what becomes of it.
struct Reading {
  // Kept whole after parsing: scan_images takes the page images from it and body_text the tables.
  Json answer;
  PdfDocument document;
  std::set<std::uint64_t> scan_pages;
  std::string engine;
};

std::string explain_failure(const base::ProcessOutput& run, const fs::path& path) {
  // Trimmed first, or a closing newline would make the last line empty. For a report of one line
  // rfind gives npos, and npos + 1 is 0, which keeps it whole.
  const auto report = std::string(base::trim(base::to_valid_utf8(run.err)));
  // Only the last line says what went wrong, and any word may stand in a path.
  const auto cause = base::to_lower(
      base::replace_all(report.substr(report.rfind('\n') + 1), base::path_text(path), ""));
  const auto name = files::name_or(path, "file");
  // Tested before the damage words, so that "invalid password" is reported as a password problem.
  if (base::contains_any(cause, {"password", "encrypted", "decrypt"})) {
    return files::password_protected(path);
  }
  if (base::contains_any(cause,
                         {"invalid", "corrupt", "not a pdf", "damaged", "broken document"})) {
    return fmt::format(
        "File appears to be corrupted and cannot be read. The file may be truncated or damaged. "
        "({})",
        name);
  }
  return fmt::format("PDF extraction failed (exit {}): {}", run.exit_code().value_or(-1), report);
}

Result<Reading> extract(const fs::path& path, const PdfReadConfig& config,
                        const ToolContext& context) {
  // Read through the handle of the workspace: a link swapped in since the check leads nowhere,
  // and the reader gets the open file, not its name.
  const auto root = TRY(WorkspaceRoot::open(context.workspace));
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe.
  const auto file = root.open(path, O_RDONLY | O_NONBLOCK);
  if (!file) return fail("pdf_read error: IO error: {}", file.error().message);
  auto ran = pdf::parser::run_extraction(python::resolve_python_binary(), *file, config,
                                         context.cancel_token);
  // This error is passed on as it stands; other failures to run are put down to a missing Python.
  if (!ran && sandbox::is_not_run(ran.error())) return std::unexpected(ran.error());
  const auto run = TRY(with_context(std::move(ran), "Python not found. pdf_read requires Python"));
  if (!run.succeeded()) return std::unexpected(explain_failure(run, path));

  Reading reading;
  reading.answer = TRY(with_context(base::parse_json(base::to_valid_utf8(run.out)),
                                    "Failed to parse PDF extraction result"));
  // The script can exit normally and still report a failure in its JSON.
  if (const auto error = base::get_string(reading.answer, "error")) return fail("{}", *error);
  reading.document = pdf::parser::document_of(reading.answer);
  reading.engine = base::string_or(reading.answer, "engine", "unknown");
  for (const auto& page : base::get_array(reading.answer, "scan_pages")) {
    if (const auto number = base::as_u64(page)) reading.scan_pages.insert(*number);
  }
  return reading;
}

/// The service's reply; JSON null when there is none to use.
Json ask(const Service& service, Json body, const PdfReadConfig& config,
         const ToolContext& context) {
  if (config.query) body["query"] = *config.query;
  const auto reply = context.backend()->post(
      service.path, body, {.timeout = service.time_limit, .stop = context.cancel_token});
  if (!reply) {
    LOG.warn("PDF {} request failed: {}", service.name, reply.error().message);
  } else if (!reply->ok()) {
    LOG.warn("PDF {} returned status {}", service.name, reply->status_text());
  }
  // A reply that is not valid JSON also becomes null, but without a line in the log.
  return reply && reply->ok() ? reply->json().value_or(Json()) : Json();
}

Json scan_images(const Json& answer) {
  auto images = Json::array();
  for (const auto& page : base::get_array(answer, "pages")) {
    const auto number = base::get_u64(page, "number");
    const auto image = base::get_string(page, "image_base64");
    if (base::get_bool(page, "is_scan") == true && number && image) {
      images.push_back(Json{{"base64", *image}, {"page", *number}});
    }
  }
  return images;
}

void mark_pages(Reading& reading, const std::set<std::uint64_t>& numbers, std::string_view mark) {
  for (auto& page : reading.document.pages) {
    // Text that the page already has is kept; the mark goes only where there is nothing to show.
    if (numbers.contains(page.number) && base::is_blank(page.text)) page.text = mark;
  }
}

void read_scanned_pages(Reading& reading, const PdfReadConfig& config, const ToolContext& context) {
  if (!context.backend()) {
    return mark_pages(reading, reading.scan_pages, "[OCR unavailable -- proxy not configured]");
  }
  auto images = scan_images(reading.answer);
  if (images.empty()) return;
  const auto reply = ask(OCR, Json{{"images", std::move(images)}}, config, context);

  auto& pages = reading.document.pages;
  // A copy, since header_text still needs the full set for its count. With scan pages 2 and 5 and
  // a reply for page 2 alone, 5 remains and is marked. A reply with empty text also counts as
  // answered: the page keeps what it had and gets no mark.
  auto unanswered = reading.scan_pages;
  for (const auto& element : base::get_array(reply, "pages")) {
    const auto number = base::get_u64(element, "page").value_or(0);
    const auto text = base::string_or(element, "text");
    const auto page = std::ranges::find(pages, number, &PdfPage::number);
    if (page != pages.end() && !text.empty()) page->text = text;
    unanswered.erase(number);
  }
  mark_pages(reading, unanswered, "[OCR unavailable]");
}

std::string body_text(const Reading& reading, bool page_markers) {
  const auto& document = reading.document;
  const auto& tables = base::member(reading.answer, "tables");
  std::string body;
  for (const auto& page : document.pages) {
    if (page_markers) body += fmt::format("--- Page {} ---\n\n", page.number);
    if (!base::is_blank(page.text)) body.append(base::trim(page.text)) += "\n\n";
    // Tables are keyed by page number written as text, such as "3"; an "error" beside those keys
    // tells why they could not be read.
    for (const auto& table : base::get_strings(tables, std::to_string(page.number))) {
      body.append(table) += '\n';
    }
  }
  // Tables that were asked for and could not be read are not left out in silence.
  if (const auto missing = base::get_string(tables, "error")) {
    body += fmt::format("[Tables not read: {}. To read them: {}]\n", *missing, TABLES_HINT);
  }
  if (document.truncated) {
    // With 50 pages shown of 120 this says 70 more.
    body += fmt::format("[... {} more pages not shown (total: {})]\n",
                        base::saturating_sub(document.total_pages, document.pages.size()),
                        document.total_pages);
  }
  return body;
}

/// The answer with a summary in place of `body`, or why there is none.
Result<std::string> summary_answer(const Reading& reading, const std::string& body,
                                   const PdfReadConfig& config, const ToolContext& context) {
  if (!context.backend()) return fail("proxy not configured");
  const auto reply = ask(SUMMARY, Json{{"text", body}}, config, context);
  const auto summary = base::get_string(reply, "summary");
  // The reason is worded to follow "Summary unavailable -- " in execute, which then gives the full
  // text.
  if (!summary) return fail("returning full text");

  const auto& document = reading.document;
  // pdf_profile in overview.cpp reads the page count from this opening, so its pattern must change
  // along with it.
  auto answer = fmt::format("[PDF Summary -- {} pages, engine: {}]\n\n{}\n", document.total_pages,
                            reading.engine, *summary);
  if (document.truncated) {
    answer += fmt::format("\n[Note: summary based on first {} of {} pages]\n",
                          document.pages.size(), document.total_pages);
  }
  return answer;
}

std::string header_text(const Reading& reading) {
  const auto total = reading.document.total_pages;
  if (reading.scan_pages.empty())
    return fmt::format("[{} pages, engine: {}]", total, reading.engine);

  std::vector<std::string> failed;
  for (const auto& page : reading.document.pages) {
    // The bracket is left open to match both marks that read_scanned_pages sets, with and without
    // the words about the proxy.
    if (page.text.contains("[OCR unavailable")) failed.push_back(std::to_string(page.number));
  }
  // Ten pages with three scanned, one of which failed, give "[10 pages, 3 scanned (OCR applied, 1
  // failed), engine: ...]".
  const auto header = fmt::format(
      "[{} pages, {} scanned (OCR applied{}), engine: {}]", total, reading.scan_pages.size(),
      failed.empty() ? "" : fmt::format(", {} failed", failed.size()), reading.engine);
  if (failed.empty()) return header;
  // The warning comes first, and the blank line puts the header at the start of a line, where
  // pdf_profile looks for it.
  return fmt::format(
      "WARNING: {} scanned page(s) could not be OCR'd (page {}). These pages contain images but no "
      "extractable text. Content from these pages is NOT included in the analysis.\n\n{}",
      failed.size(), base::join(failed, ", "), header);
}

}  // namespace

ToolResult PdfRead::execute(const fs::path& path, const Json& input, const ToolContext& context) {
  const auto config = files::read_config<PdfReadConfig>(input);
  auto reading = TRY(extract(path, config, context));
  read_scanned_pages(reading, config, context);
  auto body = body_text(reading, config.page_markers);
  // Marks, page markers, tables and notes count as content here, so this answer is given only when
  // none of them was added.
  if (base::is_blank(body)) return ToolResult::success("[Empty PDF -- no extractable text]\n");

  if (config.summarize) {
    auto summary = summary_answer(reading, body, config, context);
    if (summary) return ToolResult::success(std::move(*summary));
    // The failure is told within the result: the caller still gets the full text, with the reason
    // at its end.
    body += fmt::format("\n[Summary unavailable -- {}]\n", summary.error());
  }
  return ToolResult::success(fmt::format("{}\n\n{}\n", header_text(reading), base::trim_end(body)));
}

}  // namespace velmar_desktop::tools::pdf_read
