// A set of tasks that end together: spawn many, abort them all at once, await the end of all.
//
//   base::rt::TaskSet connections(runtime);
//   connections.spawn(serve(std::move(socket)));
//   ...
//   connections.abort_all();
//   co_await connections.join_all();
//
// Finished tasks leave the set by themselves. Destroying the set aborts every task still in
// it (without waiting for them). Thread-safe.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/rt/runtime.h"

namespace base::rt {

class TaskSet {
 public:
  explicit TaskSet(Runtime& runtime);
  ~TaskSet();
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  void spawn(asio::awaitable<void> task);
  template <detail::TaskFunction F>
  requires std::is_void_v<detail::TaskFunctionValue<F>>
  void spawn(F f) { spawn(detail::call_kept(std::move(f))); }

  // Aborts every task now in the set.
  void abort_all();

  // The number of tasks that have not finished.
  std::size_t size() const;
  bool empty() const { return size() == 0; }

  // Until the set is empty (tasks spawned meanwhile included).
  asio::awaitable<void> join_all();

 private:
  struct State;
  Runtime& runtime_;
  std::shared_ptr<State> state_;
};

}  // namespace base::rt
