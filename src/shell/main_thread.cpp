#include "shell/main_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

#include <glib.h>

namespace shell {

namespace {

std::atomic<std::thread::id> g_main_id{};

// One queue drained by one idle source at a time, so posted work keeps its order (GLib does
// not promise an order among separate sources of one priority).
struct MainQueue {
  std::mutex mutex;
  std::deque<std::move_only_function<void()>> jobs;
  bool scheduled = false;
};

MainQueue& queue() {
  static auto* q = new MainQueue;  // never destroyed: posts may come during exit
  return *q;
}

gboolean drain(gpointer) {
  auto& q = queue();
  // Runs the jobs that are there now; jobs posted meanwhile schedule the next turn, so a job
  // that posts again cannot keep the loop from drawing and reading input.
  std::deque<std::move_only_function<void()>> batch;
  {
    std::lock_guard lock(q.mutex);
    batch.swap(q.jobs);
    q.scheduled = false;
  }
  for (auto& job : batch) job();
  return G_SOURCE_REMOVE;
}

}  // namespace

void bind_main_thread() { g_main_id.store(std::this_thread::get_id()); }

bool on_main_thread() noexcept { return g_main_id.load() == std::this_thread::get_id(); }

void detail::check_main_thread(const char* function) noexcept {
  if (on_main_thread()) return;
  std::fprintf(stderr, "shell : %s appelé hors du fil principal\n", function);
  std::fflush(stderr);
  std::abort();
}

void post_to_main(std::move_only_function<void()> fn) {
  auto& q = queue();
  bool schedule = false;
  {
    std::lock_guard lock(q.mutex);
    q.jobs.push_back(std::move(fn));
    if (!q.scheduled) q.scheduled = schedule = true;
  }
  if (schedule) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
}

}  // namespace shell
