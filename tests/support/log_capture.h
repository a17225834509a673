#pragma once

#include <string>
#include <vector>

#include "base/guarded.h"
#include "base/log.h"

namespace support {

/// Collects the messages of the leveled log, of every level, while it lives.
class LogCapture {
 public:
  LogCapture() {
    base::set_log_sink([this](auto, auto, auto message) { lines_.lock()->emplace_back(message); });
    base::set_log_filter("trace");
  }
  ~LogCapture() {
    base::set_log_filter("error");
    base::set_log_sink(nullptr);
  }

  std::vector<std::string> lines() { return *lines_.lock(); }

 private:
  base::Guarded<std::vector<std::string>> lines_;
};

}  // namespace support
