#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/clock.h"

namespace velmar_services {

/// The open connections. Those that wait for their client (for a request, or for it to be read
/// whole, or for an unstreamed reply to be taken) may be ended to make room for a new one, the
/// longest waiting first, and first among those that have not served a request yet. Those that
/// serve a request, such as a chat's stream, are never ended. So clients that connect and stay
/// silent, or send slowly, cannot keep anyone else out. A burst of busy clients is only served in
/// turn: a connection is ended only once it has waited a moment, its grace.
class Places {
  struct Entry {
    int socket;
    base::Instant since = base::now();
    bool serving = false;
    bool served = false;
    bool ended = false;
  };

 public:
  /// Gives its place back when it ends.
  class Place {
   public:
    Place(Places& owner, std::list<Entry>::iterator entry) : owner_(&owner), entry_(entry) {}
    Place(Place&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), entry_(other.entry_) {}
    Place& operator=(Place&& other) noexcept;
    ~Place();

    void waiting() { owner_->set_serving(entry_, false); }
    /// False when the connection has been ended already.
    bool serving() { return owner_->set_serving(entry_, true); }

   private:
    Places* owner_;
    std::list<Entry>::iterator entry_;
  };

  Places(std::size_t count, base::Duration grace) : count_(count), grace_(grace) {}

  /// A place for the connection on `socket`, which is shut down should it be ended to make room
  /// for another. None when `stop` fired before a place was free.
  std::optional<Place> take(int socket, std::stop_token stop);

 private:
  struct Choice {
    /// The connection to end: one that has waited its grace, first among those that have not
    /// served a request, the longest waiting first.
    Entry* due = nullptr;
    /// Without one, when the next is due.
    std::optional<base::Instant> next;
  };

  Choice choose(base::Instant now);
  bool set_serving(std::list<Entry>::iterator entry, bool serving);
  void release(std::list<Entry>::iterator entry);

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::list<Entry> entries_;
  std::size_t ended_ = 0;
  const std::size_t count_;
  const base::Duration grace_;
};

}  // namespace velmar_services
