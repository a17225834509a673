/*
 * Drives a child process over two pipes, one JSON object per line. A request takes its id from a
 * counter and goes out on the child's input; its answer is then looked up by that id among the
 * lines which a reader thread has collected. Events land in the same list, which only grows, so
 * they can be asked for long after they came. Shutdown closes the input, lets the reader run to
 * the end of the output and then reaps the child.
 */
#include "product/drive_process.h"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "platform/locations.h"
#include "search/embedder/embedder.h"
#include "search/model.h"
#include "support/recording_app.h"

namespace support {
namespace {

base::Child spawn_quietly(const base::Command& command, const base::Pipe& input,
                          const base::Pipe& output) {
  const auto quiet = base::File::open("/dev/null", O_WRONLY).value();
  return base::Child::spawn(command, input.reader.descriptor(), output.writer.descriptor(),
                            quiet.descriptor())
      .value();
}

}  // namespace

fs::path installed_driver(const fs::path& folder) {
  const auto program = folder / "bin/velmar-drive";
  if (fs::exists(program)) return program;
  fs::create_directories(program.parent_path());
  fs::copy_file(velmar_desktop::platform::program_dir() / "velmar-drive", program);
  const auto model = folder / "resources/models" / velmar_desktop::search::embedder::MODEL_NAME;
  fs::create_directories(model);
  fs::copy(small_model(), model, fs::copy_options::recursive);
  return program;
}

DriveProcess::DriveProcess(const base::Command& command)
    : child_(spawn_quietly(command, input_, output_)) {
  // The child has its own copies of these two ends. If this process kept the output's writer open,
  // read_lines() would never see the end of the file and finish() would hang in join().
  input_.reader = base::File();
  output_.writer = base::File();
  reader_ = std::jthread([this] { read_lines(); });
}

Result<Json> DriveProcess::command(std::string_view name, Json args) {
  return request({{"command", name}, {"args", std::move(args)}});
}

Result<Json> DriveProcess::tool(std::string_view name, Json input, const fs::path& workspace) {
  return request({{"tool", name}, {"input", std::move(input)}, {"workspace", workspace.string()}});
}

Result<Json> DriveProcess::request(Json line) {
  // Read before send() advances the counter: the first request goes out as 1 and leaves 2. Nothing
  // locks the counter, so requests must come from one thread.
  const int id = next_id_;
  send(std::move(line));
  Json answer;
  // The lock is taken afresh for each try, so the reader can append in between.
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

void DriveProcess::send(Json line) {
  line["id"] = next_id_++;
  // The driver may be gone already; a test that killed it looks at the files, not at this.
  (void)input_.writer.write(base::dump(line) + '\n');
}

std::vector<Json> DriveProcess::events(std::string_view event) {
  std::vector<Json> found;
  const auto lines = lines_.lock();
  for (const auto& line : *lines) {
    if (base::get_string(line, "event") == event) found.push_back(base::member(line, "payload"));
  }
  return found;
}

void DriveProcess::kill() {
  child_.signal_group(SIGKILL);
  finish();
}

int DriveProcess::finish() {
  // The destructor comes here again after an explicit finish() or kill(), hence the check for a
  // joinable thread.
  input_.writer = base::File();
  if (reader_.joinable()) reader_.join();
  return child_.reap();
}

void DriveProcess::read_lines() {
  std::string pending;
  std::vector<char> block(64 << 10);
  for (ssize_t count;
       (count = ::read(output_.reader.descriptor(), block.data(), block.size())) > 0;) {
    pending.append(block.data(), count);
    // A block may end inside a line or hold several: `{"id":1}\n{"i` yields one line and leaves
    // `{"i` for the next read. Lines that are not JSON are dropped.
    for (auto end = pending.find('\n'); end != pending.npos; end = pending.find('\n')) {
      if (auto line = base::parse_json(pending.substr(0, end))) lines_.lock()->push_back(*line);
      pending.erase(0, end + 1);
    }
  }
}

}  // namespace support
