#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

#include "base/clock.h"

namespace velmar_services {

/// The bytes that the bodies of all requests hold together, from the moment they are read to the
/// end of their reply, whatever their senders claim.
class BodyRoom {
 public:
  /// A share of the room, given back when it ends.
  class Share {
   public:
    explicit Share(BodyRoom& room) : room_(room) {}
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { room_.give_back(bytes_); }

    /// Grows the share to `bytes`, waiting a while for room. False when none comes in time, or
    /// `stop` fires.
    bool grow_to(std::size_t bytes, std::stop_token stop);

   private:
    BodyRoom& room_;
    std::size_t bytes_ = 0;
  };

  /// Room for `bytes` in all; a body waits up to `wait` for its share before it is refused.
  BodyRoom(std::size_t bytes, base::Duration wait) : bytes_(bytes), wait_(wait) {}

 private:
  bool take(std::size_t bytes, std::stop_token stop);
  void give_back(std::size_t bytes);

  const std::size_t bytes_;
  const base::Duration wait_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::size_t taken_ = 0;
};

}  // namespace velmar_services
