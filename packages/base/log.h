#pragma once

/// The leveled log of the process, written to standard error.

#include <functional>
#include <string_view>

#include <fmt/core.h>

namespace base {

enum class LogLevel { Off, Error, Warn, Info, Debug, Trace };

/// Chooses what is logged: "warn,docproc=debug" is a level for everything, then one per target
/// prefix; the longest prefix holds. Until it is called, only errors are logged.
void set_log_filter(std::string_view directives);
/// Takes the filter from the variable VELMAR_LOG, when that is set.
void start_logging();

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;
/// Sends lines to `sink`, one at a time, in place of standard error. Null undoes that.
void set_log_sink(LogSink sink);

/// A module's voice in the log: `constexpr base::Logger LOG("velmar_desktop::tools");`
class Logger {
 public:
  explicit constexpr Logger(std::string_view target) : target_(target) {}

  template <class... Args>
  void error(fmt::format_string<Args...> text, Args&&... args) const {
    write(LogLevel::Error, text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void warn(fmt::format_string<Args...> text, Args&&... args) const {
    write(LogLevel::Warn, text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void info(fmt::format_string<Args...> text, Args&&... args) const {
    write(LogLevel::Info, text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void debug(fmt::format_string<Args...> text, Args&&... args) const {
    write(LogLevel::Debug, text, fmt::make_format_args(args...));
  }

 private:
  void write(LogLevel level, fmt::string_view text, fmt::format_args args) const;

  std::string_view target_;
};

}  // namespace base
