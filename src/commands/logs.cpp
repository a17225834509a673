/*
 * Appends the window's lines to the log and tells where the log and the traces lie. The trace
 * folder is listed anew on each call, so nothing is remembered between calls.
 */
#include "commands/logs.h"

#include <algorithm>

#include "logging/debug_log.h"

namespace velmar_desktop::commands {

Result<Answer> write_log_line(const Call& call) {
  logging::append_log_line(TRY(call.arg<std::string>("line")));
  return {};
}

Result<Answer> get_log_path(const Call&) {
  return Answer::of(base::path_text(logging::log_path()));
}

Result<Answer> get_traces_dir(const Call&) {
  return Answer::of(base::path_text(logging::traces_dir()));
}

Result<Answer> list_trace_files(const Call& call) {
  const auto limit = TRY(call.arg<std::uint64_t>("limit"));

  struct Trace {
    base::WallTime modified;
    fs::path path;
  };
  std::vector<Trace> traces;
  for (const auto& path : base::entries_of(logging::traces_dir())) {
    // An entry whose details cannot be read is left out rather than failing the list.
    const auto info = base::file_info(path);
    if (info && base::extension(path) == "jsonl") traces.push_back({info->modified, path});
  }
  std::ranges::stable_sort(traces, std::greater(), &Trace::modified);
  // Without the bound, a limit of 5 over 3 traces would add two blank ones.
  traces.resize(std::min(limit, traces.size()));

  auto paths = Json::array();
  for (const auto& trace : traces) paths.push_back(base::path_text(trace.path));
  return Answer::of(paths);
}

}  // namespace velmar_desktop::commands
