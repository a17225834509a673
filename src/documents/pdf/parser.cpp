/*
 * Reads a PDF by running an embedded Python script in a confined child process and turning the
 * JSON it prints into pages. The overload that takes a path opens the file and hands it to the one
 * that takes an open file. That one picks the interpreter, runs the script and then checks in turn
 * the launch, the exit, the JSON and an error named inside it, before the answer becomes a
 * document.
 */
#include "documents/pdf/parser.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "base/json.h"
#include "base/text.h"
#include "embedded/scripts/pdf_extract.py.h"
#include "sandbox/python_runtime.h"
#include "sandbox/sandbox.h"

namespace velmar_desktop::tools::pdf::parser {
namespace {

using namespace models;

// Sent when the config sets no limit, because the script is given --max-pages on every run.
constexpr std::uint64_t ALL_PAGES = 9999;
constexpr auto TIME_LIMIT = std::chrono::minutes(5);
constexpr std::size_t QUOTED_OUTPUT_BYTES = 200;

std::string chosen_python() {
  const char* chosen = std::getenv("VELMAR_PYTHON_BINARY");
  // A variable that is set but empty counts as unset.
  return chosen != nullptr && *chosen != '\0' ? chosen : python::resolve_python_binary();
}

}  // namespace

Result<base::ProcessOutput> run_extraction(const std::string& python, const base::File& pdf,
                                           const PdfReadConfig& config, std::stop_token stop) {
  auto script = python::isolated_script(
      python, embedded::scripts_pdf_extract_py,
      {"--max-pages", std::to_string(config.max_pages.value_or(ALL_PAGES)), "--mode", config.mode});
  if (config.page_markers) script.args.emplace_back("--page-markers");
  script.timeout = TIME_LIMIT;
  ::lseek(pdf.descriptor(), 0, SEEK_SET);
  // Only the address is kept, so `pdf` has to stay open until run_process returns.
  script.input_file = &pdf;
  const auto command = TRY(sandbox::confined_to_reading(std::move(script), std::nullopt));
  auto output = TRY(base::run_process(command, std::move(stop)));
  // A reader that could not be confined read nothing, whatever the file holds.
  TRY(sandbox::fail_unless_confined(output));
  using enum base::ProcessOutput::Ending;
  // Replaces what the script wrote to its error stream, so that parse_pdf quotes the reason for
  // the ending.
  if (output.ending != Finished) output.err = output.ending == TimedOut ? "timed out" : CANCELLED;
  return output;
}

PdfDocument document_of(const Json& answer) {
  PdfDocument document{.total_pages = base::get_u64(answer, "total_pages").value_or(0),
                       .truncated = base::get_bool(answer, "truncated").value_or(false)};
  for (const auto& page : base::get_array(answer, "pages")) {
    document.pages.push_back(
        {base::string_or(page, "text"), base::get_u64(page, "number").value_or(0)});
  }
  return document;
}

Result<PdfDocument> parse_pdf(const base::File& pdf, const PdfReadConfig& config,
                              std::stop_token stop) {
  const auto python = chosen_python();
  // Only the page limit is carried over. Mode and page markers keep their defaults, so the script
  // is asked for "text" whatever the caller's config says.
  auto ran = run_extraction(python, pdf, {.max_pages = config.max_pages}, std::move(stop));
  // Passed on unchanged; the context added below would blame a missing Python for it.
  if (!ran && sandbox::is_not_run(ran.error())) return std::unexpected(ran.error());
  const auto run = TRY(with_context(std::move(ran), "Python not found: " + python));
  if (!run.succeeded()) {
    return fail("Not a valid PDF file: Python extraction failed (exit {}): {}",
                run.exit_code().value_or(-1), base::trim(base::to_valid_utf8(run.err)));
  }
  const auto output = base::to_valid_utf8(run.out);
  const auto answer = base::parse_json(output);
  if (!answer) {
    return fail("JSON parse error: {}: {}", answer.error(),
                base::cut_bytes(output, QUOTED_OUTPUT_BYTES));
  }
  // A script that exits well can still report a failure in its answer.
  if (const auto error = base::get_string(*answer, "error")) {
    return fail("Not a valid PDF file: {}", *error);
  }
  return document_of(*answer);
}

Result<PdfDocument> parse_pdf(const fs::path& path, const PdfReadConfig& config,
                              std::stop_token stop) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO.
  const auto pdf = base::File::open(path, O_RDONLY | O_NONBLOCK);
  if (!pdf) return fail("Cannot read PDF: {}", pdf.error().message);
  return parse_pdf(*pdf, config, std::move(stop));
}

}  // namespace velmar_desktop::tools::pdf::parser
