/*
 * Writes trace records as lines of JSON, gathered in a buffer that goes to the file when it is
 * full, on flush and on destruction. Work on another thread gets a branch with its own file and
 * buffer, so no lock is needed; merge must wait until that work has stopped writing.
 */
#include "logging/trace_logger.h"

#include <fcntl.h>

#include "base/date.h"
#include "base/json.h"
#include "base/text.h"
#include "logging/debug_log.h"

namespace velmar_desktop::logging {
namespace {

constexpr std::size_t BUFFER_BYTES = 8192;
constexpr std::size_t ID_CHARS = 8;

}  // namespace

TraceLogger::TraceLogger(base::File file, std::string path, bool debug)
    : file_(std::move(file)), path_(std::move(path)), debug_(debug) {}

std::optional<TraceLogger> TraceLogger::create(std::string_view id, bool debug) {
  if (!make_private_dir(log_dir()) || !make_private_dir(traces_dir())) return std::nullopt;
  const auto stem = fmt::format("{}_{}", base::format_local(base::wall_now(), "%Y%m%d_%H%M%S_%3f"),
                                base::safe_file_id(base::cut_chars(id, ID_CHARS)));

  // Creation is exclusive, so two traces with the same time and id get separate files, the second
  // ending in `_2`. Other errors end the search.
  for (int number = 1;; ++number) {
    const auto name = number == 1 ? stem : fmt::format("{}_{}", stem, number);
    const auto path = traces_dir() / (name + ".jsonl");
    auto file = base::File::open(path, O_WRONLY | O_CREAT | O_EXCL, PRIVATE_FILE);
    if (file) return TraceLogger(std::move(*file), base::path_text(path), debug);
    if (file.error().kind != base::FileError::Kind::AlreadyExists) return std::nullopt;
  }
}

std::optional<TraceLogger> TraceLogger::branch(std::string_view suffix) const {
  auto path =
      fmt::format("{}_{}.jsonl", base::strip_suffix(path_, ".jsonl").value_or(path_), suffix);
  auto file = open_private(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!file) return std::nullopt;
  return TraceLogger(std::move(*file), std::move(path), debug_);
}

void TraceLogger::merge(TraceLogger& branch) {
  // The records are read back from the file, so those still in the buffer must reach it first.
  // They keep their own "t", which counts from the branch's creation.
  branch.flush();
  const auto text = base::read_file(branch.path_).value_or("");
  for (const auto line : base::lines(text)) {
    if (const auto record = base::parse_json(line)) log_raw(*record);
  }
  base::remove_file(branch.path_);
}

void TraceLogger::log(std::string_view type, Json data) {
  // Data that is not an object is dropped, leaving just the time and type.
  if (!data.is_object()) data = Json::object();
  data.emplace("t", base::millis_since(start_));
  data.emplace("type", type);
  log_raw(data);
}

void TraceLogger::log_raw(const Json& record) {
  buffer_ += base::dump(record);
  buffer_ += '\n';
  if (buffer_.size() >= BUFFER_BYTES) flush();
}

void TraceLogger::flush() {
  file_.write(buffer_);
  buffer_.clear();
}

}  // namespace velmar_desktop::logging
