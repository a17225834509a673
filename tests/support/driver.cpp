/*
 * Runs the core as a child process and talks to it in lines of JSON over two pipes. A request gets
 * the next number as its id and is written to the child's input; a reader thread collects each
 * line of output that parses, and request() looks among them until one has that id. Events stay in
 * the same list, where tests can ask for them at any time. finish() ends the child by closing its
 * input.
 */
#include "support/driver.h"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "platform/locations.h"
#include "support/recording_app.h"

namespace support {

namespace {

base::File dropped_log() {
  return base::File::open("/dev/null", O_WRONLY).value();
}

}  // namespace

Driver::Driver(const std::string& backend_url)
    : Driver({.args = {velmar_desktop::platform::program_dir() / "velmar-drive"},
              .env = {{"VELMAR_BACKEND_URL", backend_url}}},
             STDERR_FILENO) {}

Driver::Driver(const base::Command& command) : Driver(command, dropped_log().descriptor()) {}

Driver::Driver(const base::Command& command, int log_descriptor)
    : child_(base::Child::spawn(command, input_.reader.descriptor(), output_.writer.descriptor(),
                                log_descriptor)
                 .value()) {
  // The child has its own copies of these ends. If this process kept the output's writer open, the
  // reader thread would never see the end of the output and finish() would hang.
  input_.reader = base::File();
  output_.writer = base::File();
  reader_ = std::jthread([this] { read_lines(); });
}

Result<Json> Driver::command(std::string_view name, Json args) {
  return request({{"command", name}, {"args", std::move(args)}});
}

Result<Json> Driver::tool(std::string_view name, Json input, const fs::path& workspace,
                          bool read_only) {
  return request({{"tool", name},
                  {"input", std::move(input)},
                  {"workspace", workspace.string()},
                  {"readOnly", read_only}});
}

int Driver::send(Json line) {
  const int id = next_id_++;
  line["id"] = id;
  send_line(base::dump(line));
  return id;
}

void Driver::send_line(std::string_view line) {
  // The driver may be gone already; a test that killed it looks at the files, not at this.
  const std::lock_guard lock(input_mutex_);
  (void)input_.writer.write(std::string(line) + '\n');
}

// An empty type stands for every agent event.
std::vector<Json> Driver::agent_events(std::string_view type) {
  auto found = events("agent-event");
  if (!type.empty()) {
    std::erase_if(found,
                  [&](const Json& payload) { return base::get_string(payload, "type") != type; });
  }
  return found;
}

std::vector<Json> Driver::events(std::string_view event) {
  std::vector<Json> found;
  const auto lines = lines_.lock();
  for (const auto& line : *lines) {
    if (base::get_string(line, "event") == event) found.push_back(base::member(line, "payload"));
  }
  return found;
}

void Driver::kill() {
  child_.signal_group(SIGKILL);
  finish();
}

// The closed input ends the child's reading loop. The lock is released before the join, and
// joining before reaping makes sure that the last lines are collected.
int Driver::finish() {
  {
    const std::lock_guard lock(input_mutex_);
    input_.writer = base::File();
  }
  if (reader_.joinable()) reader_.join();
  return child_.reap();
}

Result<Json> Driver::request(Json line) {
  const int id = send(std::move(line));

  Json answer;
  // Lines are kept after they are read, so an answer that arrived before this loop began, or after
  // another request's, is still found.
  const bool answered = eventually([&] {
    const auto lines = lines_.lock();
    for (const auto& candidate : *lines) {
      if (base::get_i64(candidate, "id") == id) answer = candidate;
    }
    return !answer.is_null();
  });
  if (!answered) return std::unexpected("The driver did not answer");
  if (answer.contains("error")) return std::unexpected(base::string_or(answer, "error"));
  return Result<Json>(std::in_place, answer["result"]);
}

void Driver::read_lines() {
  std::string pending;
  std::vector<char> block(64 << 10);
  for (ssize_t count;
       (count = ::read(output_.reader.descriptor(), block.data(), block.size())) > 0;) {
    // A block may end inside a line, so the rest waits here for the next one: {"id":1} and a
    // newline followed by {"i yields one line now, and the second once d":2} and its newline
    // arrive.
    pending.append(block.data(), count);
    for (auto end = pending.find('\n'); end != pending.npos; end = pending.find('\n')) {
      // A driver that was killed may have left half a line.
      if (auto line = base::parse_json(pending.substr(0, end))) lines_.lock()->push_back(*line);
      pending.erase(0, end + 1);
    }
  }
}

}  // namespace support
