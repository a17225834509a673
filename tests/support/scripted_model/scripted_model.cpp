/*
 * Runs an HTTP server on a loopback port and answers each request from queues of scripted replies,
 * kept per path. The test fills the queues directly or by posting a script; handlers on the
 * server's worker threads record each scripted request, take the first fitting reply and stream
 * its body. Both sides share one `Script` behind a lock, which is released before a reply is
 * delayed or sent, so a slow answer blocks neither the test nor other requests.
 */
#include "support/scripted_model/scripted_model.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include <httplib.h>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/record.h"
#include "base/text.h"

namespace support {
namespace {

constexpr const char* CHAT_PATH = "/api/chat";
constexpr std::size_t THREADS = 32;
constexpr std::uint64_t STALL_POLL_MS = 10;
constexpr std::uint64_t SPLIT_GAP_MS = 1;

struct Script {
  std::map<std::string, std::vector<Reply>> replies;
  std::vector<RecordedRequest> requests;
};

std::optional<Reply> take_reply(Script& script, const httplib::Request& request) {
  auto& queue = script.replies[request.path == "/v1/messages" ? CHAT_PATH : request.path];
  const auto found =
      std::ranges::find_if(queue, [&](auto& r) { return request.body.contains(r.when); });
  if (found == queue.end()) return std::nullopt;
  // Copied out first, because the erase invalidates `found`.
  auto reply = *found;
  // A repeating reply keeps its place, so it hides later ones from any request that it fits.
  if (!reply.repeat) queue.erase(found);
  return reply;
}

/// What a script posted to "/script" holds. It is read here, on the server's own side, because the
/// model's handle to its server is written only once the server has started to listen.
Result<> load_script(base::Guarded<Script>& script, std::string_view text) {
  const auto value = TRY(base::parse_record_json(text));
  const auto record = TRY(base::Record::open(value, "Script", {"reset", "replies", "paths"}));
  bool reset = false;
  std::map<std::string, std::vector<Reply>> paths;
  TRY(record.read_if_present("reset", reset));
  TRY(record.read_if_present("paths", paths));
  TRY(record.read_if_present("replies", paths[CHAT_PATH]));

  // Locked only after the whole script has parsed, so a malformed one changes nothing, not even
  // with "reset".
  const auto held = script.lock();
  if (reset) *held = {};
  for (auto& [path, replies] : paths)
    std::ranges::move(replies, std::back_inserter(held->replies[path]));
  return {};
}

// Where a header name is repeated, the value visited last is kept.
RecordedRequest record_of(const httplib::Request& request) {
  RecordedRequest record{request.method, request.path, {}, request.body};
  for (const auto& [name, value] : request.headers)
    record.headers[base::to_ascii_lower(name)] = value;
  return record;
}

}  // namespace

class ScriptedModel::Server {
 public:
  explicit Server(int wanted_port) {
    // A delayed or stalled reply occupies its thread throughout, so the pool bounds how many can
    // be held at once.
    http_.new_task_queue = [] { return new httplib::ThreadPool(THREADS); };
    // An idle connection that is kept open would hold up the server's end.
    http_.set_keep_alive_max_count(1);
    http_.set_tcp_nodelay(true);
    http_.Post("/script", [this](const httplib::Request& request, httplib::Response& response) {
      const auto loaded = load_script(script, request.body);
      response.status = loaded ? 200 : 400;
      response.set_content(loaded ? "" : loaded.error(), "text/plain");
    });
    http_.Get("/requests", [this](auto&, httplib::Response& response) { list_requests(response); });
    // httplib takes the first registered pattern that matches, so the catch-alls must come after
    // "/script" and "/requests".
    http_.Get(".*", [this](auto& request, auto& response) { answer(request, response); });
    http_.Post(".*", httplib::Server::Handler(
                         [this](auto& request, auto& response) { answer(request, response); }));

    port = wanted_port == 0                               ? http_.bind_to_any_port("127.0.0.1")
           : http_.bind_to_port("127.0.0.1", wanted_port) ? wanted_port
                                                          : -1;
    if (port < 0) throw std::runtime_error("The scripted model cannot listen");
    // The port is bound before the thread starts, and the constructor returns only once the server
    // runs, so a caller can connect at once and `stop()` finds a running server.
    thread_ = std::jthread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::yield();
  }

  ~Server() {
    // Wakes replies that are pausing or stalled; otherwise the join of `thread_` would wait for
    // them.
    closing_.request_stop();
    http_.stop();
  }

  int port;
  base::Guarded<Script> script;

 private:
  // False when the server's end cut the wait short. A plain `Clock` is used, not the installed
  // one, so a `TestClock` does not skip these waits.
  bool pause(std::uint64_t millis) {
    return base::Clock().sleep_for(std::chrono::milliseconds(millis), closing_.get_token());
  }

  void list_requests(httplib::Response& response) {
    auto list = Json::array();
    const auto held = script.lock();
    for (const auto& r : held->requests) {
      list.push_back(
          {{"method", r.method}, {"path", r.path}, {"headers", r.headers}, {"body", r.body}});
    }
    response.set_content(base::dump(list), "application/json");
  }

  void answer(const httplib::Request& request, httplib::Response& response) {
    std::optional<Reply> reply;
    std::size_t number = 0;
    {
      // Recording and taking under one lock keeps replies in the order of the recorded requests.
      // The request is visible to the test before any delay, and `number` counts from 1 since the
      // last reset.
      const auto held = script.lock();
      held->requests.push_back(record_of(request));
      number = held->requests.size();
      reply = take_reply(*held, request);
    }
    if (!reply) reply = {.status = 404, .body = "No scripted answer"};
    if (reply->delay_ms > 0) pause(reply->delay_ms);

    response.status = reply->status;
    // Taken out of the headers because the content provider sets the type itself; left in, it
    // would be sent twice.
    const auto type = reply->headers.extract("content-type");
    for (const auto& [name, value] : reply->headers) response.set_header(name, value);
    // The server leaves a stream of events alone, and would compress other types.
    response.set_chunked_content_provider(
        type ? type.mapped() : "text/event-stream",
        [this, body = body_of(*reply, number), reply = *reply](
            std::size_t, httplib::DataSink& sink) { return send_body(reply, body, sink); });
  }

  // Called after `answer` has returned, hence on captured copies. Returning false drops the
  // connection without the final chunk, so the client sees a truncated body.
  bool send_body(const Reply& reply, std::string_view rest, httplib::DataSink& sink) {
    // `cut_after` wins over `stall_after`; a limit beyond the body's end sends all of it.
    rest = rest.substr(0, reply.cut_after.value_or(reply.stall_after.value_or(rest.size())));
    std::uint64_t sent = 0;
    while (!rest.empty()) {
      auto end = reply.pace_ms > 0 ? rest.find("\n\n") : rest.npos;
      // Keeps the blank line with its event. Without the check, `npos` + 2 would wrap round to 1.
      if (end != rest.npos) end += 2;
      // An unset `split_at` compares below any number. With 12 bytes, no pace and a split at 5,
      // the pieces are 5 and 7 bytes.
      if (reply.split_at > sent) end = std::min<std::uint64_t>(end, *reply.split_at - sent);
      const auto piece = rest.substr(0, end);
      if (!sink.write(piece.data(), piece.size())) return false;
      rest.remove_prefix(piece.size());
      sent += piece.size();
      const bool split_here = reply.split_at == sent && !rest.empty();
      // A split needs some gap even without a pace, or the client might read both pieces as one.
      const auto gap = split_here ? std::max(reply.pace_ms, SPLIT_GAP_MS) : reply.pace_ms;
      if (gap > 0 && !pause(gap)) return false;
    }
    // Holds the connection open until the client leaves or the server closes.
    while (reply.stall_after && sink.is_writable() && pause(STALL_POLL_MS)) {
    }
    if (reply.cut_after || reply.stall_after) return false;
    sink.done();
    return true;
  }

  httplib::Server http_;
  std::stop_source closing_;
  // Declared last so that it is destroyed, and thereby joined, before the members that its thread
  // uses.
  std::jthread thread_;
};

ScriptedModel::ScriptedModel(int port) : server_(std::make_unique<Server>(port)) {}
// Defined here because `unique_ptr` needs the complete `Server` to delete it.
ScriptedModel::~ScriptedModel() = default;

std::string ScriptedModel::url() const {
  return fmt::format("http://127.0.0.1:{}", server_->port);
}

void ScriptedModel::reply(Reply reply) {
  on(CHAT_PATH, std::move(reply));
}

void ScriptedModel::on(const std::string& path, Reply reply) {
  server_->script.lock()->replies[path].push_back(std::move(reply));
}

void ScriptedModel::always(const std::string& path, const Json& body) {
  on(path, {.repeat = true, .body = base::dump(body)});
}

Result<> ScriptedModel::load(std::string_view script) {
  return load_script(server_->script, script);
}

std::vector<RecordedRequest> ScriptedModel::requests(std::string_view path) {
  // The lock lasts for this copy only; the filtering works on the copy.
  auto requests = server_->script.lock()->requests;
  // Compares the path as requested: calls to "/v1/messages" are not listed under "/api/chat",
  // though they share its replies.
  std::erase_if(requests, [&](const auto& request) { return request.path != path; });
  return requests;
}

}  // namespace support
