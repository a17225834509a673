/// The whole core without a window, for tests and benchmarks: one JSON object per line on standard
/// input and output. docs/architecture.md describes the protocol.

#include <csignal>
#include <cstdio>
#include <iostream>

#include "base/log.h"
#include "base/text.h"
#include "base/write_notes.h"
#include "commands/dispatcher.h"
#include "documents/cache/doc_cache.h"
#include "platform/deployment.h"
#include "platform/memory.h"
#include "runner/tool_list.h"
#include "sandbox/private_folder.h"
#include "support/headless_app.h"
#include "workspace/file_history.h"

namespace velmar_desktop {
namespace {

// Answers and events come from several threads. The line, its newline and the flush share one
// lock, so that lines can't run into each other. The flush is needed because output to a pipe is
// held in a buffer, and the reader would wait for an answer already given.
void write_line(const std::string& line) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// `id` and the answer's json are JSON text already and go in as they are; the error is plain text
// and gets quoted. Doubled braces stand for single ones in fmt, so id 7 with the error x gives
// {"id":7,"error":"x"}.
void respond(std::string_view id, const Result<commands::Answer>& answer) {
  write_line(answer
                 ? fmt::format(R"({{"id":{},"result":{}}})", id, answer->json)
                 : fmt::format(R"({{"id":{},"error":{}}})", id, base::json_quote(answer.error())));
}

class PrintingApp : public support::HeadlessApp {
 public:
  // An event line has no "id", which is how a reader tells it from an answer. The payload goes in
  // unquoted, so it must be valid JSON without a line break.
  void emit(std::string_view event, std::string payload_json) override {
    write_line(
        fmt::format(R"({{"event":{},"payload":{}}})", base::json_quote(event), payload_json));
  }
};

struct ToolRequest {
  // `tool` and `workspace` are required. Without `input` or `readOnly` the defaults below stand:
  // an empty object, and false.
  static Result<ToolRequest> decode(const OrderedJson& value) {
    const auto record =
        TRY(base::Record::open(value, "ToolRequest", {"tool", "input", "workspace", "readOnly"}));
    ToolRequest request;
    TRY(record.read("tool", request.tool));
    TRY(record.read_if_present("input", request.input));
    TRY(record.read("workspace", request.workspace));
    TRY(record.read_if_present("readOnly", request.read_only));
    return request;
  }

  std::string tool;
  Json input = Json::object();
  std::string workspace;
  bool read_only = false;
};

class Drive {
 public:
  /// What the application's start does before the window opens, as far as the core is concerned.
  Drive() {
    state::locate_model(state_);
    // The lock is a temporary that lasts to the end of the statement, so the state stays locked
    // while the store is tidied.
    tools::file_history::tidy_store(state_->lock()->file_history);
    base::tidy_abandoned_writes();
    sandbox::remove_leftovers();
  }
  // Tool tasks use this object's caches, app and state. They must have ended before the members
  // are destroyed.
  ~Drive() { app_.tasks().stop_and_join(); }

  // The id is dumped back to JSON, so a number or a string returns as it came; a line that can't
  // be parsed is answered with null. An error here means that nothing was started. Once started,
  // the command or tool answers for itself, so a request isn't answered twice.
  void take_line(std::string_view line) {
    const auto request = base::parse_record_json(line);
    if (!request) return respond("null", fail("Malformed request: {}", request.error()));
    const auto id = request->contains("id") ? base::dump((*request)["id"]) : "null";
    const auto started =
        request->contains("tool") ? start_tool(id, *request) : start_command(id, *request);
    if (!started) respond(id, fail("Malformed request: {}", started.error()));
  }

 private:
  Result<> start_command(const std::string& id, const OrderedJson& request) {
    const auto record = TRY(base::Record::open(request, "CommandRequest", {"command", "args"}));
    std::string name;
    TRY(record.read("command", name));
    const auto* args = record.find("args");
    // The callback holds its own copy of the id, since the answer may come after this method has
    // returned.
    dispatcher_.invoke(name, args != nullptr ? base::dump(*args) : "{}",
                       [id](const auto& answer) { respond(id, answer); });
    return {};
  }

  // Decoding happens on the reading thread, so a malformed request is refused at once. The tool
  // runs in a task of its own, so further lines are read meanwhile and answers may come in another
  // order than the requests.
  Result<> start_tool(const std::string& id, const OrderedJson& line) {
    auto request = TRY(ToolRequest::decode(line));
    app_.tasks().spawn("tool", [this, id, request = std::move(request)](std::stop_token stop) {
      respond(id, run_tool(request, std::move(stop)));
    });
    return {};
  }

  // A tool that fails still gives a result, with is_error set inside it. The outer error is for a
  // name that the registry doesn't know.
  Result<commands::Answer> run_tool(const ToolRequest& request, std::stop_token stop) {
    const auto context = context_for(request, std::move(stop));
    const auto result =
        agent::runner::tool_registry().execute(request.tool, request.input, context);
    if (!result) return fail("Unknown tool: {}", request.tool);
    return commands::Answer::of({{"content", result->content},
                                 {"images", base::or_null(result->images)},
                                 {"is_error", result->is_error}});
  }

  tools::ToolContext context_for(const ToolRequest& request, std::stop_token stop) {
    const auto state = state_->lock();
    // The resolved path is the key for both the engine and the cache, so two spellings of one
    // folder share them. A path that can't be resolved serves as its own key. The tool itself gets
    // the path as the request wrote it.
    const auto workspace = base::canonical_path(request.workspace).value_or(request.workspace);
    const auto engine = state->search_engines.find(workspace);
    // emplace keeps an existing entry, so later calls for a workspace get the first one's cache.
    // The pointer is copied out before the lock on the map ends.
    const auto cache = doc_caches_.lock()
                           ->emplace(workspace, tools::doc_cache::new_doc_cache(workspace))
                           .first->second;
    return {.app_handle = &app_,
            .workspace = request.workspace,
            .provider = "anthropic",
            .session_id = "s1",
            .conversation_id = "c1",
            .project_id = "p1",
            .proxy_url = backend::base_url_of(state->proxy_url),
            .auth_token = state->auth_token,
            .file_history = state->file_history,
            .doc_cache = cache,
            .app_state = state_,
            .search_engine = engine == state->search_engines.end() ? nullptr : engine->second,
            .cancel_token = std::move(stop),
            .sandboxed = true,
            .read_only = request.read_only};
  }

  base::Guarded<std::map<fs::path, std::shared_ptr<tools::doc_cache::DocCache>>> doc_caches_;
  PrintingApp app_;
  state::SharedState state_ = state::make_shared_state(platform::deployment().chat_url());
  // Must stay below app_ and state_: members are built in the order they are declared, and this
  // one is built from both.
  commands::Dispatcher dispatcher_{{app_, state_}, commands::command_table()};
};

}  // namespace
}  // namespace velmar_desktop

int main() {
  velmar_desktop::platform::keep_freed_memory();
  // With the signal ignored, writing to a reader that has gone fails instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  base::start_logging();

  velmar_desktop::Drive drive;
  // The end of input is the request to quit: the loop ends and the destructor of `drive` stops and
  // joins the running tools.
  for (std::string line; std::getline(std::cin, line);) {
    if (!base::is_blank(line)) drive.take_line(line);
  }
}
