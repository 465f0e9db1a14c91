// The logging facade: one spdlog logger per module target ("lorvek_desktop_lib::app", ...).
//
//   static auto log = base::log::logger("lorvek_desktop_lib::upload::queue");
//   log->warn("envoi impossible : {}", reason);
//
// Nothing is written anywhere until a sink is installed (by the application or a test);
// without a sink the loggers are switched off, so logging costs almost nothing. Thread-safe.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace base::log {

// The logger of `target`, made and registered on first use; the same object afterwards.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Adds `sink` to every logger, present and future.
void install_sink(spdlog::sink_ptr sink);
// Takes `sink` off every logger again.
void remove_sink(const spdlog::sink_ptr& sink);

// The lowest level passed to the sinks (info unless set).
void set_level(spdlog::level::level_enum level);
spdlog::level::level_enum level();

}  // namespace base::log
