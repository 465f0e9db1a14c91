/*
 * Limits automatic re-logins per product and runs them in the background. The starter gives the
 * guard a callable that spawns one task per call; the task awaits the suite action, marks the
 * resulting view with the product and emits it. The task does not consult the history, so the
 * limit has to be applied by the action it runs.
 */
#include "suite/relogin.h"

#include <algorithm>

#include "base/rt/runtime.h"

namespace suite::windows {

bool ReloginHistory::allow(std::string_view product_id, Instant now) {
  auto it = times_.find(product_id);
  if (it == times_.end()) it = times_.emplace(std::string(product_id), std::vector<Instant>{}).first;
  auto& times = it->second;
  // Old instants go before the count is taken. With grants at 0 s and 10 s, a request at 59 s
  // still sees two and is refused; at 60 s the first has gone and one is left.
  std::erase_if(times, [&](Instant t) { return now - t >= WINDOW; });
  if (times.size() >= MAX_IN_WINDOW) return false;
  times.push_back(now);
  return true;
}

boost::asio::awaitable<void> relogin_task(RunSuiteAction run, EmitToMain emit, std::string product_id) {
  base::json::Json view = co_await run(std::string(RELOGIN_ACTION), product_id);
  // An answer that is not an object is replaced by an empty one, so the product can still be set
  // and sent.
  if (!view.is_object()) view = base::json::Json::object();
  view["relogin"] = product_id;
  // The launcher's documents keep their keys in ascending byte order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  base::json::Json sorted = base::json::Json::object();
  for (const auto& key : keys) sorted[key] = std::move(view[key]);
  view = std::move(sorted);
  if (emit) emit(STATE_EVENT, std::move(view));
}

std::function<void(const registry::Product&)> relogin_starter(base::rt::Runtime& runtime,
                                                              RunSuiteAction run, EmitToMain emit) {
  // Each call copies `run` and `emit` into its task, so the tasks do not depend on this callable's
  // lifetime; only the runtime is held by reference.
  return [&runtime, run = std::move(run), emit = std::move(emit)](const registry::Product& product) {
    (void)runtime.spawn(relogin_task(run, emit, std::string(product.id)));
  };
}

}  // namespace suite::windows
