#include "app/observer.h"

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/inner.h"
#include "app/recording.h"
#include "base/log/log.h"

namespace app {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = base::log::logger("lorvek_desktop_lib::app");
  return logger;
}

// What ended the recording, for the log: nothing after a plain stop, the stream's message, or
// the recorder's error.
std::string cause_of(const recorder::RecordingResult& result) {
  if (!result) return result.error().text();
  return result->interruption.value_or(std::string());
}

// What the page is told of the end: {"code": the recorder's error code}, or a null code after
// a stop of the stream (a device or permission lost).
base::json::Json interruption_of(const recorder::RecordingResult& result) {
  base::json::Json j = base::json::Json::object();
  j["code"] = result ? base::json::Json(nullptr) : base::json::Json(std::string(result.error().code()));
  return j;
}

}  // namespace

// Recorder thread.
void Observer::status(const recorder::RecorderStatus& status) {
  std::shared_ptr<Inner> inner = inner_.lock();
  if (!inner) return;
  const bool system_quiet = status.system.silent || status.system.unavailable.has_value();
  inner->voice_only.store(status.microphone.signal_seen && system_quiet);
  inner->elapsed_ms.store(status.elapsed_ms);
  inner->desktop->emit("lorvek://recorder", recorder::to_json(status));
}

// Recorder thread.
void Observer::segment_written(std::uint32_t) {
  std::shared_ptr<Inner> inner = inner_.lock();
  if (!inner) return;
  inner->wake_worker();
}

// Recorder thread, as its last act: the recorder has stored what it could.
void Observer::ended(const recorder::RecordingResult& result) {
  std::shared_ptr<Inner> inner = inner_.lock();
  if (!inner) return;

  std::optional<ActiveRecording> taken;
  {
    auto slot = inner->active.lock();
    if (slot->has_value() && (*slot)->client_upload_id == client_upload_id_) {
      taken.emplace(std::move(**slot));
      slot->reset();
    }
  }

  if (taken) {
    inner->finish_logout();
    retry_deferred_update(inner);
    inner->interrupted.store(true);
    log()->warn("enregistrement interrompu : {}", cause_of(result));

    // The stop joins this very thread, so it runs on one of its own, which the join lets go
    // once this call has returned.
    auto journal = taken->handle.journal();
    try {
      std::thread([recording = std::move(*taken)]() mutable {
        (void)stop_recorder(std::move(recording.handle));
      }).detach();
    } catch (const std::system_error& e) {
      // No thread: the handle is dropped here, which lets this thread end alone. Its work on
      // the journal is done, so a recording that failed is marked finished now.
      log()->error("arrêt de l'enregistrement impossible : {}", e.what());
      if (!result) mark_capture_finished(journal);
    }

    inner->desktop->emit("lorvek://interrupted", interruption_of(result));
    inner->emit_state();
  }

  inner->wake_worker();
}

}  // namespace app
