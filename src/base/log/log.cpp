#include "base/log/log.h"

#include <map>
#include <mutex>
#include <string>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

namespace base::log {

namespace {

// Every logger writes to one shared distributing sink, whose list of sinks can change while
// other threads log. Without any sink the loggers are off, so no message is even formatted.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::size_t sinks = 0;
  spdlog::level::level_enum level = spdlog::level::info;

  spdlog::level::level_enum effective() const { return sinks == 0 ? spdlog::level::off : level; }

  void apply_level() {  // with `mutex` held
    for (auto& [_, l] : loggers) l->set_level(effective());
  }
};

// Never destroyed: loggers may still be used by threads that outlive static destruction.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto l = std::make_shared<spdlog::logger>(std::string(target), r.dist);
  l->set_level(r.effective());
  try {
    spdlog::register_logger(l);
  } catch (const spdlog::spdlog_ex&) {
    // A logger of that name was made directly through spdlog; ours stays unregistered there.
  }
  r.loggers.emplace(std::string(target), l);
  return l;
}

void install_sink(spdlog::sink_ptr sink) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.dist->add_sink(std::move(sink));
  ++r.sinks;
  r.apply_level();
}

void remove_sink(const spdlog::sink_ptr& sink) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto before = r.dist->sinks().size();
  r.dist->remove_sink(sink);
  if (r.dist->sinks().size() < before) r.sinks = r.dist->sinks().size();
  r.apply_level();
}

void set_level(spdlog::level::level_enum level) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = level;
  r.apply_level();
}

spdlog::level::level_enum level() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.level;
}

}  // namespace base::log
