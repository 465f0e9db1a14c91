/*
 * Keeps running tasks in a map by id, so that they can be aborted or awaited together. spawn()
 * starts a task, records it and then hooks its end; the hook erases the entry and, once the map is
 * empty, wakes those parked in join_all(). One mutex guards the map and the queue, and is dropped
 * before anything is woken or aborted.
 */
#include "base/rt/task_set.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace base::rt {

struct TaskSet::State {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<detail::TaskBase>> tasks;
  std::uint64_t next_id = 0;
  detail::WaitQueue<std::monostate> emptied;
};

TaskSet::TaskSet(Runtime& runtime) : runtime_(runtime), state_(std::make_shared<State>()) {}

TaskSet::~TaskSet() { abort_all(); }

void TaskSet::spawn(asio::awaitable<void> task) {
  auto handle = runtime_.spawn(std::move(task));
  std::uint64_t id;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->next_id++;
    state_->tasks.emplace(id, handle.state_);
  }
  // Hooked after the insert, so the erase cannot come before its entry exists. The weak pointer
  // lets a task end after the set is gone.
  handle.state_->add_on_done([weak = std::weak_ptr<State>(state_), id] {
    auto state = weak.lock();
    if (!state) return;
    std::list<std::shared_ptr<detail::WaitNode<std::monostate>>> waiters;
    {
      std::lock_guard lock(state->mutex);
      state->tasks.erase(id);
      if (state->tasks.empty()) waiters = state->emptied.take_all();
    }
    for (auto& w : waiters) detail::wake(std::move(w), std::monostate{});
  });
}

void TaskSet::abort_all() {
  std::vector<std::shared_ptr<detail::TaskBase>> tasks;
  {
    std::lock_guard lock(state_->mutex);
    for (auto& [id, t] : state_->tasks) tasks.push_back(t);
  }
  // Done on a copy without the lock, since a task ending here may run its hook, which takes the
  // same mutex.
  for (auto& t : tasks) t->abort();
}

std::size_t TaskSet::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->tasks.size();
}

asio::awaitable<void> TaskSet::join_all() {
  // The coroutine's own reference keeps the mutex and queue alive if the set is destroyed during
  // the wait.
  auto state = state_;
  auto* s = state.get();
  co_await detail::wait_on(s->mutex, s->emptied, [s]() -> std::optional<std::monostate> {
    if (s->tasks.empty()) return std::monostate{};
    return std::nullopt;
  });
}

}  // namespace base::rt
