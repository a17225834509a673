#include "runner/plan/document_step.h"

#include "base/text.h"
#include "runner/answer/file_card.h"
#include "runner/tool_list.h"

namespace velmar_desktop::agent::runner {
namespace {

constexpr std::size_t UNFOCUSED_BYTES = 3000;
constexpr std::size_t FALLBACK_DATA_BYTES = 6000;
constexpr std::chrono::seconds FOCUS_LIMIT{30};

Result<ChargedText> focus_task_context(const backend::Client& client, std::string_view task,
                                       std::string_view data, std::stop_token stop) {
  return backend::request_text(client, "task-focus", {{"task", task}, {"context", data}}, "text",
                               std::move(stop), FOCUS_LIMIT);
}

std::string document_data(const StepRun& job) {
  if (job.context.size() <= UNFOCUSED_BYTES) return std::string(job.context);
  const auto backend = job.run.tool_context.backend();
  if (!backend) return base::shorten(job.context, FALLBACK_DATA_BYTES, "...[truncated]");
  auto focused = focus_task_context(*backend, job.step.content, job.context, job.run.stop);
  if (!focused) {
    LOG.warn("[runner] Task focus failed: {}, using truncated context", focused.error());
  } else if (focused->text.empty()) {
    LOG.warn("[runner] Task focus returned empty, using truncated context");
  } else {
    LOG.info("[runner] Task focused: {} -> {} chars", job.context.size(), focused->text.size());
    return std::move(focused->text);
  }
  return base::shorten(job.context, FALLBACK_DATA_BYTES, "...[truncated]");
}

std::string task_text(const StepRun& job) {
  auto task = fmt::format("{}\n\nOriginal request: {}", job.step.content, job.run.request.message);
  if (const auto data = document_data(job); !data.empty()) {
    task += fmt::format(
        "\n\n## Data for this document\n{}\n\nUse the data above to create the document.", data);
  }
  return task;
}

/// The tool picks another name when the one asked for is taken; the card that ends its answer says
/// which.
std::string created_path(std::string_view answer, std::string_view requested) {
  const auto last_line = answer.substr(answer.rfind('\n') + 1);
  return base::string_or(base::parse_json(last_line).value_or(Json()), "filePath", requested);
}

void show_document(const Run& run, const std::string& path) {
  const auto file = run.tool_context.workspace / path;
  const auto info = base::file_info(file);
  const auto extension = base::extension(path);
  show_file_card(run, {.shown_path = path,
                       .file = file,
                       .extension = extension.empty() ? "xlsx" : extension,
                       .size_bytes = info ? info->size : 0});
}

}  // namespace

std::optional<std::string> extract_file_path_from_content(std::string_view content) {
  for (const auto piece : base::split_whitespace(content)) {
    const auto word = base::trim_any(piece, "\"',:;");
    if (word.ends_with(".xlsx") || word.ends_with(".docx") || word.ends_with(".pdf"))
      return std::string(word);
  }
  const auto pieces = base::split(content, "\"");
  if (pieces.size() > 2 && pieces[1].contains('.') && !pieces[1].contains(' '))
    return std::string(pieces[1]);
  return std::nullopt;
}

StepResult execute_document_step(const StepRun& job) {
  const auto& step = job.step;
  const auto path = step.file_path
                        ? *step.file_path
                        : extract_file_path_from_content(step.content).value_or("output.xlsx");
  const Json input = {{"file_path", path},
                      {"task", task_text(job)},
                      {"document_type", path.ends_with(".docx") ? "report" : "financial_model"},
                      {"tier_hint", step.tier}};

  auto result = tool_registry().execute("document_create", input, job.run.tool_context);
  if (!result) return fail("document_create tool not found in registry");
  if (result->is_error) return std::unexpected(std::move(result->content));
  show_document(job.run, created_path(result->content, path));
  return ChargedText{std::move(result->content)};
}

}  // namespace velmar_desktop::agent::runner
