/*
 * Hands out a limited number of places to connections, and shuts down one that waits for its
 * client when a newcomer finds none free. An ended entry stays in the list until its `Place` is
 * destroyed, but no longer counts. One mutex guards the entries and `ended_`, and each change that
 * may free a place wakes `take`.
 */
#include "services/places.h"

#include <tuple>

#include <sys/socket.h>

namespace velmar_services {

Places::Place& Places::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    if (owner_ != nullptr) owner_->release(entry_);
    owner_ = std::exchange(other.owner_, nullptr);
    entry_ = other.entry_;
  }
  return *this;
}

Places::Place::~Place() {
  if (owner_ != nullptr) owner_->release(entry_);
}

std::optional<Places::Place> Places::take(int socket, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // With 256 places, 257 entries of which 2 have ended leave 255 in use, so one more fits.
  const auto room = [&] { return entries_.size() - ended_ < count_; };
  for (;;) {
    if (room()) {
      entries_.push_back({socket});
      return Place(*this, std::prev(entries_.end()));
    }
    const auto now = base::now();
    const auto choice = choose(now);
    if (choice.due != nullptr) {
      // Its thread sees the connection end, and gives the place back.
      choice.due->ended = true;
      ++ended_;
      // Done under the lock, so the entry cannot be released meanwhile.
      shutdown(choice.due->socket, SHUT_RDWR);
      continue;
    }
    if (stop.stop_requested()) return std::nullopt;
    if (choice.next) {
      changed_.wait_for(lock, stop, *choice.next - now, room);
    } else {
      // Nobody waits for a client, so there is no time to wake at: only a release or a connection
      // that begins to wait helps.
      changed_.wait(lock, stop, [&] { return room() || choose(base::now()).next; });
    }
  }
}

Places::Choice Places::choose(base::Instant now) {
  Choice choice;
  for (auto& entry : entries_) {
    if (entry.serving || entry.ended) continue;
    if (const auto due = entry.since + grace_; now < due) {
      choice.next = std::min(choice.next.value_or(due), due);
    } else if (choice.due == nullptr || std::tie(entry.served, entry.since) <
                                            std::tie(choice.due->served, choice.due->since)) {
      // False sorts before true: with a grace of 250 ms, an unserved connection that waited 300 ms
      // goes before a served one that waited 10 s.
      choice.due = &entry;
    }
  }
  return choice;
}

bool Places::set_serving(std::list<Entry>::iterator entry, bool serving) {
  const std::lock_guard lock(mutex_);
  if (entry->ended) return false;
  entry->serving = serving;
  entry->served |= serving;
  entry->since = base::now();
  changed_.notify_all();
  return true;
}

void Places::release(std::list<Entry>::iterator entry) {
  const std::lock_guard lock(mutex_);
  if (entry->ended) --ended_;
  entries_.erase(entry);
  changed_.notify_all();
}

}  // namespace velmar_services
