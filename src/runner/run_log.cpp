#include "runner/run_log.h"

#include "base/json.h"

namespace velmar_desktop::agent::runner {

RunLog::RunLog(std::string_view id, bool debug)
    : RunLog(logging::TraceLogger::create(id, debug), debug) {}

RunLog::RunLog(std::optional<logging::TraceLogger> trace, bool debug)
    : trace_(std::move(trace)), debug_(debug) {}

RunLog RunLog::for_step(std::size_t position) const {
  return {trace_ ? trace_->branch(fmt::format("step_{}", position)) : std::nullopt, debug_};
}

void RunLog::merge(RunLog& step) {
  if (trace_ && step.trace_) trace_->merge(*step.trace_);
}

void RunLog::trace(std::string_view type, Json fields) {
  if (trace_) trace_->log(type, std::move(fields));
}

void RunLog::flush() {
  if (trace_) trace_->flush();
}

}  // namespace velmar_desktop::agent::runner
