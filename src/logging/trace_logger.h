#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/files.h"
#include "base/json_fwd.h"

namespace velmar_desktop::logging {

/// The trace of one run, step or sub-agent, as JSON Lines. Only its owner's thread writes to it,
/// and failures to write are ignored.
class TraceLogger {
 public:
  /// None when the file cannot be created; the caller then runs without a trace.
  static std::optional<TraceLogger> create(std::string_view id, bool debug);

  /// A trace in a file beside this one, for work that goes on on another thread.
  std::optional<TraceLogger> branch(std::string_view suffix) const;
  /// Moves the records of a branch into this trace, and removes its file.
  void merge(TraceLogger& branch);

  TraceLogger(TraceLogger&&) = default;
  ~TraceLogger() { flush(); }

  /// Writes the members of `data` together with "t" (milliseconds since creation) and "type".
  void log(std::string_view type, Json data);
  void log_raw(const Json& record);
  void flush();

  const std::string& path() const { return path_; }
  /// Whether the owner wants full texts in the trace.
  bool debug() const { return debug_; }

 private:
  TraceLogger(base::File file, std::string path, bool debug);

  base::File file_;
  std::string buffer_;
  std::string path_;
  base::Instant start_ = base::now();
  bool debug_;
};

}  // namespace velmar_desktop::logging
