// A value behind its own mutex, reached only through the guard of a lock.
//
//   base::Locked<Activity> activity;
//   {
//     auto a = activity.lock();      // blocks until free
//     a->starting = true;
//   }                                // released here
//
// The mutex keeps no failure mark: when a holder fails (returns an error, or is abandoned by
// an exception or a cancelled task), the value stays as it was left and the next holder
// locks and uses it normally. Every shared part of the application's state is one of these,
// and so is a journal shared between its holders.
#pragma once

#include <mutex>
#include <utility>

namespace base {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Locked;
    Guard(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  // Blocks until the value is free.
  Guard lock() { return Guard(mutex_, value_); }

  // A copy of the value, taken under the lock.
  T copy() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace base
