/*
 * Filters log lines by target and passes them to a sink or to standard error. The filter, the sink
 * and the output share one process-wide `Log`, which each function here reaches through its lock.
 * `Logger::write` holds that lock until the line is delivered, so a sink that logs would ask for
 * it again.
 */
#include "base/log.h"

#include <array>
#include <cstdlib>
#include <map>
#include <optional>

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/guarded.h"
#include "base/text.h"

namespace base {
namespace {

// Indexed by the value of `LogLevel`, so both must keep the same order.
constexpr std::array<std::string_view, 6> LEVEL_NAMES = {"OFF",  "ERROR", "WARN",
                                                         "INFO", "DEBUG", "TRACE"};

struct Log {
  Log() { output.set_pattern("[%Y-%m-%dT%H:%M:%SZ %v", spdlog::pattern_time_type::utc); }

  LogLevel level_of(std::string_view target) const {
    // Of the prefixes of one text, the longest sorts last.
    auto level = LogLevel::Off;
    for (const auto& [prefix, limit] : levels) {
      if (target.starts_with(prefix)) level = limit;
    }
    return level;
  }

  std::map<std::string, LogLevel> levels = {{"", LogLevel::Error}};
  LogSink sink;
  spdlog::logger output{"", std::make_shared<spdlog::sinks::stderr_sink_st>()};
};

Guarded<Log>& process_log() {
  static Guarded<Log> log;
  return log;
}

std::optional<LogLevel> parse_level(std::string_view name) {
  for (std::size_t i = 0; i < LEVEL_NAMES.size(); ++i) {
    if (equals_ignore_ascii_case(name, LEVEL_NAMES[i])) return static_cast<LogLevel>(i);
  }
  return std::nullopt;
}

}  // namespace

void set_log_filter(std::string_view directives) {
  auto log = process_log().lock();
  // The default for errors goes too: after "docproc=debug" alone, other targets log nothing.
  log->levels.clear();
  for (const auto directive : split(directives, ",")) {
    const auto sides = split(trim(directive), "=");
    if (const auto level = parse_level(sides.back())) {
      log->levels[std::string(sides.size() > 1 ? sides.front() : "")] = *level;
    } else if (sides.size() == 1 && !sides.front().empty()) {
      // A bare word that names no level is a target, logged in full. An unknown level after "=" is
      // ignored.
      log->levels[std::string(sides.front())] = LogLevel::Trace;
    }
  }
}

void start_logging() {
  if (const char* filter = std::getenv("VELMAR_LOG")) set_log_filter(filter);
}

void set_log_sink(LogSink sink) {
  process_log().lock()->sink = std::move(sink);
}

void Logger::write(LogLevel level, fmt::string_view text, fmt::format_args args) const {
  auto log = process_log().lock();
  // Higher values are more detailed: Debug (4) is dropped under a limit of Warn (2), before any
  // formatting.
  if (level > log->level_of(target_)) return;
  const auto message = fmt::vformat(text, args);
  if (log->sink) return log->sink(level, target_, message);
  // The bracket closes the one opened in the pattern.
  log->output.info("{:<5} {}] {}", LEVEL_NAMES[static_cast<int>(level)], target_, message);
}

}  // namespace base
