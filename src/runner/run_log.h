#pragma once

#include <optional>
#include <string_view>

#include "base/json_fwd.h"
#include "base/log.h"
#include "logging/debug_log.h"
#include "logging/trace_logger.h"

namespace velmar_desktop::agent::runner {

/// The process log, for the few messages that do not depend on debug mode.
inline constexpr base::Logger LOG("velmar_desktop::agent::runner");

/// The debug log and the trace of one run. Without a trace file, records are dropped.
class RunLog {
 public:
  /// `id` names the trace file.
  RunLog(std::string_view id, bool debug);

  /// The log of a plan's step that runs beside others. `merge` takes its records back.
  RunLog for_step(std::size_t position) const;
  void merge(RunLog& step);

  /// A line of the debug log, in debug mode only. Any thread may call this.
  template <class... Args>
  void debug(fmt::format_string<Args...> text, Args&&... args) const {
    if (debug_) logging::append_log_line(fmt::format(text, std::forward<Args>(args)...));
  }

  /// For the owner's thread only.
  void trace(std::string_view type, Json fields);
  void flush();

  /// Whether the trace takes whole texts, and the records of debug mode.
  bool traces_all() const { return trace_ && trace_->debug(); }
  std::uint64_t elapsed_ms() const { return base::millis_since(start_); }

 private:
  RunLog(std::optional<logging::TraceLogger> trace, bool debug);

  std::optional<logging::TraceLogger> trace_;
  base::Instant start_ = base::now();
  bool debug_;
};

}  // namespace velmar_desktop::agent::runner
