#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace velmar_desktop::platform {

/// Answers too large to hand to the page in a message, each held under an unguessable address of
/// its own until the page takes it, once. Nothing that the page fails to do holds them for long:
/// an answer not taken within `lifetime` is dropped, and once all that are held exceed
/// `total_bytes` the oldest go first. The newest is kept whatever its size, as the one that the
/// page is about to ask for. Old answers are dropped whenever one is held or taken.
/// For one thread.
class HeldAnswers {
 public:
  struct Bounds {
    /// A page on a loaded machine asks within seconds.
    base::Duration lifetime = std::chrono::minutes(1);
    /// Two answers of the largest file that the page may read, as a list of numbers.
    std::size_t total_bytes = std::size_t{1} << 30;
  };

  HeldAnswers();
  explicit HeldAnswers(Bounds bounds);

  /// Holds `answer` and gives the path that takes it.
  std::string hold(std::string&& answer);
  /// The answer held at `path`, which holds it no longer; none when it was taken or dropped.
  std::optional<std::string> take(std::string_view path);
  void clear();
  /// Of all the answers held.
  std::size_t bytes() const { return bytes_; }

 private:
  struct Held {
    std::string path;
    std::string answer;
    base::Instant since;
  };

  void drop_old(base::Instant now);
  void drop_front();

  Bounds bounds_;
  /// Oldest first.
  std::deque<Held> held_;
  std::size_t bytes_ = 0;
};

}  // namespace velmar_desktop::platform
