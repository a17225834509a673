/// What a run costs beside its model calls, and how soon it obeys Stop.

#include <algorithm>
#include <cstdlib>
#include <future>

#include "backend/client.h"
#include "base/log.h"
#include "base/queue.h"
#include "bench/support/measure.h"
#include "commands/dispatcher.h"
#include "support/headless_app.h"
#include "support/processes.h"
#include "support/recording_app.h"
#include "support/scripted_model/scripted_model.h"
#include "support/temp_workspace.h"

namespace velmar_desktop {
namespace {

using support::Reply;

constexpr int TOOL_TURNS = 30;
constexpr int RUNS = 21;
constexpr double MAX_RATIO = 5;
constexpr double MAX_STOP_MS = 100;

// Turns the events of a run into its ending: true for done, false for an error. Other events are
// dropped.
class Window : public support::HeadlessApp {
 public:
  void emit(std::string_view, std::string payload) override {
    // Quotes inside a JSON string are escaped, so a message that quotes this text does not match.
    // The test needs JSON written without spaces.
    if (payload.contains(R"("type":"done")")) endings.push(true);
    if (payload.contains(R"("type":"error")")) endings.push(false);
  }

  base::Queue<bool> endings;
};

// Drives the application through its commands, with a scripted model behind it. Call `script`
// before each `send`, and take the ending with `await_done` before the next run, or it would be
// read as that run's.
class Chat {
 public:
  Chat() { invoke("set_auth_token", {{"jwt", "t"}}); }
  // The tasks end here, while the model, window and dispatcher that they may use still exist.
  ~Chat() { window_.tasks().stop_and_join(); }

  /// Each message opens a session of its own.
  void send() {
    session_ = fmt::format("s{}", ++sessions_);
    invoke("chat_send", {{"sessionId", session_},
                         {"message", "Work it out"},
                         {"conversationId", session_},
                         {"userMessageId", "u"},
                         {"workspace", workspace_.root().string()},
                         {"attachments", Json::array()},
                         {"debug", false},
                         {"history", Json::array()},
                         {"readOnly", false}});
  }
  void stop() { invoke("chat_stop", {{"sessionId", session_}}); }
  void await_done() {
    // An error and a queue that gives nothing both count as failure.
    if (window_.endings.pop({}) != true) throw std::runtime_error("The run failed");
  }

  /// Waits for what the last run left running, and gives the model a new script.
  void script(const std::vector<Reply>& replies) {
    // A leftover task could otherwise send a request after the reset and use up a reply meant for
    // the next run.
    window_.tasks().join();
    model.load(R"({"reset": true})").value();
    model.always("/api/route", {{"model", "medium"}});
    model.always("/api/summarize", {{"summary", "Sums were done."}});
    for (const auto& reply : replies) model.reply(reply);
  }

  support::ScriptedModel model;

 private:
  // Returns once the command is answered, which for `chat_send` is not yet the end of the run. The
  // future is taken before the promise moves into the callback.
  void invoke(std::string_view name, const Json& args) {
    std::promise<void> promise;
    const auto answered = promise.get_future();
    dispatcher_.invoke(name, base::dump(args),
                       [promise = std::move(promise)](auto) mutable { promise.set_value(); });
    answered.wait();
  }

  support::TempWorkspace workspace_;
  Window window_;
  // Uses the window and the model's address, so it must be declared after both.
  commands::Dispatcher dispatcher_{{window_, state::make_shared_state(model.url() + "/api/chat")},
                                   commands::command_table()};
  std::string session_;
  int sessions_ = 0;
};

// Needs at least one value. For an even count it takes the upper of the middle two: the third of
// four.
double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// Gives 31 replies: 30 that each call the calculator, from 0*7 to 29*7, and a last one without a
// tool, which ends the run.
std::vector<Reply> tool_turns() {
  std::vector<Reply> replies;
  for (int i = 0; i < TOOL_TURNS; ++i) {
    replies.push_back(
        {.text = "Next.", .tools = {{"calc", {{"expression", fmt::format("{}*7", i)}}}}});
  }
  replies.push_back({.text = "Done."});
  return replies;
}

// Each round times a whole run, then sends the same request bodies again with a bare client, so
// what remains is the cost of the run itself. Taking turns spreads a change in the machine's load
// over both sides.
void measure_run(Chat& chat) {
  const backend::Client client{chat.model.url(), "t"};
  std::vector<double> ours;
  std::vector<double> bare;
  for (int i = 0; i < bench::runs(RUNS); ++i) {
    chat.script(tool_turns());
    // One run at a time is measured, because each needs a new script and loading it must stay out
    // of the time.
    ours.push_back(bench::median_ms(1, [&] {
      chat.send();
      chat.await_done();
    }));

    // The bodies are copied before the next script resets the model.
    std::vector<Json> bodies;
    for (const auto& request : chat.model.requests()) bodies.push_back(request.json());
    chat.script(tool_turns());
    bare.push_back(bench::median_ms(1, [&] {
      for (const auto& body : bodies) client.post("/api/chat", body, {}).value();
    }));
  }
  bench::report_ratio({"run of 30 tool turns", median(ours)}, {"bare client", median(bare)},
                      MAX_RATIO);
}

// Reports the slowest stop instead of the median, since the limit is meant for each one. A stopped
// run must still end with done, or `await_done` throws.
void measure_stop(Chat& chat, std::string_view name, const Reply& reply,
                  const std::function<bool()>& is_waiting) {
  double slowest = 0;
  for (int i = 0; i < bench::runs(RUNS); ++i) {
    chat.script({reply});
    chat.send();
    // Stopping before the run has reached the state under test would measure something else.
    if (!support::eventually(is_waiting)) throw std::runtime_error("The run did not get there");
    slowest = std::max(slowest, bench::median_ms(1, [&] {
                         chat.stop();
                         chat.await_done();
                       }));
  }
  bench::report_bound({name, slowest}, MAX_STOP_MS);
}

/// A command's files reach the workspace only once it has ended, so it tells that it runs by its
/// own process, which bears `token` as its name.
bool runs_command(std::string_view token) {
  // The shell's command line holds the token too, so the kernel's name for the process decides.
  // `exec -a` changes only the first argument, and that name stays sleep. A process that has just
  // ended reads as empty and does not match.
  return std::ranges::any_of(support::processes_with(token), [](pid_t id) {
    return base::read_file(fmt::format("/proc/{}/comm", id)).value_or("") == "sleep\n";
  });
}

}  // namespace
}  // namespace velmar_desktop

int main() {
  using namespace velmar_desktop;
  // The home folder must be replaced before the application starts, so that the bench does not
  // touch the user's own.
  const auto home = base::TempDir::create("velmar-bench").value();
  ::setenv("HOME", home.path().c_str(), 1);
  base::set_log_filter("off");

  Chat chat;
  measure_run(chat);
  measure_stop(chat, "slowest stop in a stalled stream", {.text = "Let me see", .stall_after = 400},
               [&] { return !chat.model.requests().empty(); });
  // The process id keeps the token apart from that of another bench running at the same time.
  const auto token = fmt::format("velmar-bench-{}", ::getpid());
  measure_stop(
      chat, "slowest stop in a running command",
      {.tools = {{"shell_exec", {{"command", fmt::format("exec -a {} sleep 60", token)}}}}},
      [&] { return runs_command(token); });
}
