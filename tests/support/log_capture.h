#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/log.h"

namespace support {

/// Collects the messages of the leveled log, of every level, while it lives.
class LogCapture {
 public:
  LogCapture() {
    base::set_log_sink([this](auto, auto target, auto message) {
      entries_.lock()->push_back({std::string(target), std::string(message)});
    });
    base::set_log_filter("trace");
  }
  ~LogCapture() {
    base::set_log_filter("error");
    base::set_log_sink(nullptr);
  }

  std::vector<std::string> lines() {
    std::vector<std::string> lines;
    const auto entries = entries_.lock();
    for (const auto& entry : *entries) lines.push_back(entry.message);
    return lines;
  }
  /// The target of the first message that begins with `start`, if one was logged.
  std::optional<std::string> target_of(std::string_view start) {
    const auto entries = entries_.lock();
    for (const auto& entry : *entries) {
      if (entry.message.starts_with(start)) return entry.target;
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    std::string target, message;
  };
  base::Guarded<std::vector<Entry>> entries_;
};

}  // namespace support
