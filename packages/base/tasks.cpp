/*
 * Runs work on threads and turns exceptions that leave it into errors. A worker's entry holds its
 * thread and a flag that the thread sets as its last step, so that a later spawn can reap it
 * almost without waiting. Index loops share one atomic counter, and the semaphore admits only the
 * head of its queue.
 */
#include "base/tasks.h"

#include <algorithm>
#include <vector>

#include "base/guarded.h"
#include "base/log.h"

namespace base {
namespace {

constexpr Logger LOG("base::tasks");

}  // namespace

Result<> catch_exceptions(const std::function<void()>& work) {
  try {
    work();
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(error.what());
  } catch (...) {
    return std::unexpected("unknown panic");
  }
}

void TaskGroup::spawn(std::string name, Task task) {
  const std::lock_guard lock(mutex_);
  workers_.remove_if([](const Worker& worker) { return worker.finished.load(); });

  auto& worker = workers_.emplace_back();
  // The thread keeps a reference to its entry, which stays valid because a list does not move its
  // elements, even when swapped. The task gets the group's token, so joining alone does not ask it
  // to stop.
  worker.thread = std::jthread([&worker, name = std::move(name), task = std::move(task),
                                stop = stop_token()]() mutable {
    const auto ended = catch_exceptions([&] { task(stop); });
    if (!ended) LOG.error("Task {} failed: {}", name, ended.error());
    task = nullptr;  // What it owns may spawn as it ends, so it goes before the worker is reaped.
    worker.finished = true;
  });
}

void TaskGroup::join() {
  while (true) {
    // Declared before the lock and so destroyed after it: a task can still spawn while it is being
    // joined, and the next round collects what it spawned.
    std::list<Worker> joining;
    const std::lock_guard lock(mutex_);
    if (workers_.empty()) return;
    joining.swap(workers_);  // They are joined once the lock is released.
  }
}

void TaskGroup::stop_and_join() {
  stop_.request_stop();
  join();
}

void parallel_for(std::size_t count, std::size_t threads,
                  const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next = 0;
  Guarded<std::exception_ptr> failure;
  const auto work_off = [&] {
    try {
      for (auto index = next++; index < count; index = next++) work(index);
    } catch (...) {
      if (const auto first = failure.lock(); !*first) *first = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> others;
    // The caller works too, so a count of 10 on 4 threads starts 3 others. They are joined at the
    // end of this block, before the failure is read.
    for (std::size_t i = 1; i < std::min(count, threads); ++i) others.emplace_back(work_off);
    work_off();
  }
  if (const auto first = *failure.lock()) std::rethrow_exception(first);
}

Semaphore::Permit Semaphore::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const auto place = waiting_.insert(waiting_.end(), std::this_thread::get_id());
  changed_.wait(lock, stop, [&] { return free_ > 0 && place == waiting_.begin(); });
  waiting_.erase(place);
  // The head of the queue has changed, also when this waiter leaves because of a stop, so the
  // others must look again.
  changed_.notify_all();
  if (stop.stop_requested()) return nullptr;
  --free_;
  return Permit(this);
}

void Semaphore::release(Semaphore* semaphore) {
  const std::lock_guard lock(semaphore->mutex_);
  ++semaphore->free_;
  semaphore->changed_.notify_all();
}

}  // namespace base
