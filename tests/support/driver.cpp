#include "support/driver.h"

#include <unistd.h>

#include "platform/locations.h"
#include "support/recording_app.h"

namespace support {

Driver::Driver(const std::string& backend_url)
    : child_(base::Child::spawn({.args = {velmar_desktop::platform::program_dir() / "velmar-drive"},
                                 .env = {{"VELMAR_BACKEND_URL", backend_url}}},
                                input_.reader.descriptor(), output_.writer.descriptor(),
                                STDERR_FILENO)
                 .value()) {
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

void Driver::send_line(std::string_view line) {
  input_.writer.write(std::string(line) + '\n');
}

std::vector<Json> Driver::agent_events(std::string_view type) {
  std::vector<Json> found;
  const auto lines = lines_.lock();
  for (const auto& line : *lines) {
    const auto& payload = base::member(line, "payload");
    if (base::get_string(line, "event") != "agent-event") continue;
    if (type.empty() || base::get_string(payload, "type") == type) found.push_back(payload);
  }
  return found;
}

int Driver::finish() {
  input_.writer = base::File();
  if (reader_.joinable()) reader_.join();
  return child_.reap();
}

Result<Json> Driver::request(Json line) {
  const int id = next_id_++;
  line["id"] = id;
  send_line(base::dump(line));

  Json answer;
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
    pending.append(block.data(), count);
    for (auto end = pending.find('\n'); end != pending.npos; end = pending.find('\n')) {
      lines_.lock()->push_back(base::parse_json(pending.substr(0, end)).value());
      pending.erase(0, end + 1);
    }
  }
}

}  // namespace support
