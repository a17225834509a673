/*
 * Serves a family of endpoints that send a prompt and parts of the request to the model and return
 * what it writes. A table holds one Job for each endpoint: write_text finds the one named by the
 * rest of the path, checks its first input, runs its writer and puts the value under the job's
 * reply key. The writers share `ask`, and differ in what they show the model and how they read its
 * reply. TRY hands an error from any step back as the outcome.
 */
#include "services/backend/texts.h"

#include "base/tasks.h"
#include "base/text.h"
#include "embedded/prompts/services/audit_summarize.txt.h"
#include "embedded/prompts/services/compact_context.txt.h"
#include "embedded/prompts/services/pdf_ocr.txt.h"
#include "embedded/prompts/services/pdf_summarize.txt.h"
#include "embedded/prompts/services/plan_response.txt.h"
#include "embedded/prompts/services/research_summarize.txt.h"
#include "embedded/prompts/services/search_context.txt.h"
#include "embedded/prompts/services/session_recap.txt.h"
#include "embedded/prompts/services/summarize.txt.h"
#include "embedded/prompts/services/task_focus.txt.h"
#include "embedded/prompts/services/turn_summary.txt.h"
#include "services/backend/model.h"
#include "services/backend/transcript.h"

namespace velmar_services {
namespace {

constexpr std::size_t PAGES_AT_ONCE = 4;

// Declared ahead because Writer takes a Job, and Job holds a Writer.
struct Job;
using Writer = Outcome<Json> (*)(const Call&, const Job&, const Json& body);

struct Job {
  std::string_view name;
  std::string_view prompt;
  /// The keys of the request that the model is shown. The first is required.
  std::vector<std::string_view> inputs;
  // The one key of the reply: "summarize" answers with {"summary": ...}.
  std::string_view reply_key;
  std::uint64_t max_tokens;
  Tier tier;
  /// Makes the value of `reply_key`.
  Writer write;
};

// `content` is a plain text, or a list of blocks when the model is shown an image; either way it
// becomes the only message.
Outcome<std::string> ask(const Call& call, const Job& job, const Json& content) {
  return ask_model(call,
                   {{"system_static", job.prompt},
                    {"max_tokens", job.max_tokens},
                    {"messages", Json::array({{{"role", "user"}, {"content", content}}})}},
                   job.tier);
}

/// Each input between tags of its name.
std::string material_of(const Job& job, const Json& body) {
  std::vector<std::string> sections;
  for (const auto key : job.inputs) {
    const auto& value = base::member(body, key);
    // A null input is left out whole, so that no empty tags reach the model.
    if (value.is_null()) continue;
    // Messages become a readable transcript, a text goes in as it is, and any other value, such as
    // a list of sources, goes in as JSON.
    const auto text = key == "messages" ? transcript(base::as_array(value))
                                        : base::string_or(body, key, base::dump(value));
    sections.push_back(fmt::format("<{0}>\n{1}\n</{0}>", key, text));
  }
  return base::join(sections, "\n\n");
}

Outcome<Json> plain_text(const Call& call, const Job& job, const Json& body) {
  auto text = TRY(ask(call, job, material_of(job, body)));
  if (text.empty()) return refuse(502, "model_error", "The model wrote no text");
  return text;
}

/// The caller drops a summary that lacks a key, so each is filled in whatever the model left out.
Outcome<Json> turn_summary(const Call& call, const Job& job, const Json& body) {
  const auto text = TRY(ask(call, job, material_of(job, body)));
  // Cuts from the first "{" to the last "}", since a model may write words around its JSON: in
  // `Sure: {"task":"x"} ok` that is 12 bytes from byte 6. Without a "{", `start` is the end of the
  // text, so substr gives an empty text instead of throwing, and the parse fails.
  const auto start = std::min(text.find('{'), text.size());
  const auto summary =
      base::parse_json(text.substr(start, text.rfind('}') + 1 - start)).value_or(nullptr);
  if (!base::get_string(summary, "task")) {
    return refuse(502, "model_error", "The model wrote no summary in JSON");
  }
  // The turn's id comes from the request and not from the model; a status that the model left out
  // becomes "completed".
  return Json{{"turn_id", base::get_u64(body, "turn_id").value_or(0)},
              {"task", base::string_or(summary, "task")},
              {"status", base::string_or(summary, "status", "completed")},
              {"topic", base::string_or(summary, "topic")},
              {"output_files", base::get_strings(summary, "output_files")},
              {"tools_used", base::get_strings(summary, "tools_used")},
              {"key_data", base::member(summary, "key_data")}};
}

// An empty text is a valid result here, unlike in plain_text, since a page can be blank. The
// page's number is handed back as the caller sent it.
Outcome<Json> page_text(const Call& call, const Job& job, const Json& image) {
  const auto data = TRY(required_text(image, "base64"));
  const Json source{{"type", "base64"}, {"media_type", "image/png"}, {"data", data}};
  const auto text = TRY(ask(call, job, Json::array({{{"type", "image"}, {"source", source}}})));
  return Json{{"page", base::member(image, "page")}, {"text", text}};
}

/// One failed page fails them all: the caller would take a missing page for a blank one.
Outcome<Json> page_texts(const Call& call, const Job& job, const Json& body) {
  const auto images = base::get_array(body, "images");
  // One slot for each image, made beforehand: the tasks write to different elements and need no
  // lock, and the pages keep the request's order whichever is done first.
  std::vector<Outcome<Json>> results(images.size());
  base::parallel_for(images.size(), PAGES_AT_ONCE,
                     [&](std::size_t i) { results[i] = page_text(call, job, images[i]); });
  auto pages = Json::array();
  // This runs after the parallel work, so the error returned is that of the first failed page in
  // the list, not of the first to fail in time.
  for (auto& result : results) pages.push_back(TRY(std::move(result)));
  return pages;
}

// Built on the first call and then kept, so that iterators into it stay valid. Names must be
// unique, since the first match wins, and a job needs at least one input, since write_text takes
// the front one.
const std::vector<Job>& jobs() {
  using namespace embedded;
  using enum Tier;
  // clang-format off
  static const std::vector<Job> all{
      {"summarize", prompts_services_summarize_txt,
       {"messages"}, "summary", 2048, Light, plain_text},
      {"compact-context", prompts_services_compact_context_txt,
       {"messages", "task"}, "summary", 4096, Medium, plain_text},
      {"turn-summary", prompts_services_turn_summary_txt,
       {"turn_context"}, "summary", 1024, Light, turn_summary},
      {"session-recap", prompts_services_session_recap_txt,
       {"messages"}, "recap", 1024, Light, plain_text},
      {"plan-response", prompts_services_plan_response_txt,
       {"todo_summary", "user_message", "language_hint"}, "text", 4096, Medium, plain_text},
      {"task-focus", prompts_services_task_focus_txt,
       {"context", "task"}, "text", 8192, Light, plain_text},
      {"research-summarize", prompts_services_research_summarize_txt,
       {"text", "sources", "queries", "language"}, "summary", 4096, Light, plain_text},
      {"search-context", prompts_services_search_context_txt,
       {"messages", "query"}, "fragments", 4096, Light, plain_text},
      {"audit-summarize", prompts_services_audit_summarize_txt,
       {"entries", "language"}, "summary", 1024, Light, plain_text},
      {"pdf-ocr", prompts_services_pdf_ocr_txt,
       {"images"}, "pages", 8192, Medium, page_texts},
      {"pdf-summarize", prompts_services_pdf_summarize_txt,
       {"text", "query"}, "summary", 2048, Light, plain_text},
  };
  // clang-format on
  return all;
}

}  // namespace

Outcome<Reply> write_text(const Call& call) {
  const auto job = std::ranges::find(jobs(), call.rest, &Job::name);
  if (job == jobs().end()) return refuse(404, "not_found", "No such endpoint");
  const auto body = TRY(call.request.object());
  // An empty list counts as missing too: {"messages": []} is refused before the model is asked.
  // The job's other inputs are not checked here.
  if (base::member(body, job->inputs.front()).empty()) {
    return bad_request("\"{}\" is missing", job->inputs.front());
  }
  const auto written = TRY(job->write(call, *job, body));
  return Reply::json({{job->reply_key, written}});
}

}  // namespace velmar_services
