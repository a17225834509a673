#include "runner/run_log.h"

#include "base/json.h"

namespace velmar_desktop::agent::runner {

RunLog::RunLog(std::string_view id, bool debug)
    : trace_(logging::TraceLogger::create(id, debug)), debug_(debug) {}

void RunLog::trace(std::string_view type, Json fields) {
  if (trace_) trace_->log(type, std::move(fields));
}

void RunLog::flush() {
  if (trace_) trace_->flush();
}

}  // namespace velmar_desktop::agent::runner
