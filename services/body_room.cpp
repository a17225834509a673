/*
 * Counts the bytes lent to request bodies under one mutex, and makes a share wait until its growth
 * fits.
 */
#include "services/body_room.h"

namespace velmar_services {

bool BodyRoom::Share::grow_to(std::size_t bytes, std::stop_token stop) {
  if (bytes <= bytes_) return true;
  if (!room_.take(bytes - bytes_, std::move(stop))) return false;
  bytes_ = bytes;
  return true;
}

bool BodyRoom::take(std::size_t bytes, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // Subtracting from the total cannot wrap, as `taken_` never exceeds it; adding `bytes` to
  // `taken_` could.
  const auto fits = [&] { return bytes <= bytes_ - taken_; };
  if (!changed_.wait_for(lock, std::move(stop), wait_, fits)) return false;
  taken_ += bytes;
  return true;
}

void BodyRoom::give_back(std::size_t bytes) {
  if (bytes == 0) return;
  const std::lock_guard lock(mutex_);
  taken_ -= bytes;
  changed_.notify_all();
}

}  // namespace velmar_services
