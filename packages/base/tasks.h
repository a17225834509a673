#pragma once

/// Threads that are always joined, and the means to stop and to limit them.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/result.h"
#include "base/scope.h"

namespace base {

/// Runs `work`; an exception that leaves it becomes a failure with the exception's text.
Result<> catch_exceptions(const std::function<void()>& work);

/// Owns background threads. Each is guarded against exceptions, and all are stopped and joined
/// when the group ends.
class TaskGroup {
 public:
  using Task = std::move_only_function<void(std::stop_token)>;

  TaskGroup() = default;
  ~TaskGroup() { stop_and_join(); }

  /// Runs `task` on a thread of its own; `name` is for the log. A task that is spawned while the
  /// group stops still runs, with a token that has fired.
  void spawn(std::string name, Task task);
  /// Waits for all tasks, also for those that they spawn meanwhile.
  void join();
  void stop_and_join();
  std::stop_token stop_token() const { return stop_.get_token(); }

 private:
  struct Worker {
    std::atomic<bool> finished = false;
    std::jthread thread;
  };

  std::stop_source stop_;
  std::mutex mutex_;
  std::list<Worker> workers_;
};

/// Calls `work(0)` to `work(count - 1)`, started in that order on at most `threads` threads, and
/// returns when all have. The first exception is thrown again in the caller.
void parallel_for(std::size_t count, std::size_t threads,
                  const std::function<void(std::size_t)>& work);

/// Passes the firing of `from` on to `to` for as long as it lives.
class StopLink {
 public:
  StopLink(std::stop_token from, std::stop_source to)
      : link_(std::move(from), Forward{std::move(to)}) {}

 private:
  struct Forward {
    // A copy, because the firing may end the life of this link.
    void operator()() const { std::stop_source(target).request_stop(); }
    std::stop_source target;
  };
  std::stop_callback<Forward> link_;
};

/// Lets a fixed number of holders in, in the order in which they asked.
class Semaphore {
  static void release(Semaphore* semaphore);

 public:
  /// Gives its place back when it ends.
  using Permit = Owned<Semaphore, &Semaphore::release>;

  explicit Semaphore(std::size_t permits) : free_(permits) {}
  /// Null when `stop` fired first.
  [[nodiscard]] Permit acquire(std::stop_token stop);

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::list<std::thread::id> waiting_;
  std::size_t free_;
};

}  // namespace base
