#pragma once

#include <mutex>
#include <utility>

namespace base {

/// A value that can only be reached with its mutex held: `state.lock()->auth_token = token;`
template <class T>
class Guarded {
 public:
  /// Holds the mutex for as long as it lives.
  class Lock {
   public:
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

   private:
    friend Guarded;
    explicit Lock(Guarded& owner) : lock_(owner.mutex_), value_(&owner.value_) {}

    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded() : value_() {}

  [[nodiscard]] Lock lock() { return Lock(*this); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace base
