#include "app/recording.h"

// GCC 12 takes the coroutine frames' allocation by Asio (aligned, and released by the frame's
// own operator delete) for a mismatched pair once the ramp is inlined, and warns wrongly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/inner.h"
#include "app/observer.h"
#include "app/startup.h"
#include "app/state_view.h"
#include "app/update.h"
#include "base/log/log.h"
#include "base/rt/runtime.h"
#include "base/text/clean_title.h"
#include "base/text/whitespace.h"
#include "base/time/rfc3339.h"
#include "journal/journal.h"
#include "platform/pulse_capture.h"
#include "shell/commands.h"

namespace app {

namespace {

constexpr std::size_t kMaxTitleChars = 300;
constexpr std::string_view kConsentMode = "remote_informed";

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = base::log::logger("lorvek_desktop_lib::app");
  return logger;
}

// Ends a start that set `Activity::starting`, on every exit of it, abandonment of its task
// included: clears the flag, then lets a sign-out or an update check that waited for the
// recording go ahead (both do nothing while a recording is active).
class Starting {
 public:
  explicit Starting(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  Starting(const Starting&) = delete;
  Starting& operator=(const Starting&) = delete;
  ~Starting() {
    inner_->activity.lock()->starting = false;
    inner_->finish_logout();
    retry_deferred_update(inner_);
  }

 private:
  std::shared_ptr<Inner> inner_;
};

using StartResult = std::expected<recorder::RecorderHandle, recorder::RecorderError>;

// The part of a start that blocks (the capture's start may wait for the sound server), run on
// the blocking pool.
struct BlockingStart {
  RecorderParts parts;
  journal::SharedJournal journal;
  std::shared_ptr<Observer> observer;

  StartResult operator()() {
    auto encoder = parts.encoder();
    if (!encoder) return std::unexpected(recorder::RecorderError::encoder(encoder.error()));
    return recorder::start(parts.capture(), std::move(*encoder), journal, std::move(observer));
  }
};

// The stop of a recorder, run on the blocking pool.
struct BlockingStop {
  recorder::RecorderHandle handle;

  recorder::RecordingResult operator()() { return stop_recorder(std::move(handle)); }
};

}  // namespace

RecorderParts platform_recorder_parts() {
  return {
      .capture = [] { return std::make_unique<platform::PulseCapture>(); },
      .encoder = capture::platform_encoder,
  };
}

// ---------------------------------------------------------------------------------------------
// Start

boost::asio::awaitable<Answer> start_recording(std::shared_ptr<Inner> inner, std::string title,
                                               bool consent, RecorderParts parts) {
  {
    auto a = inner->activity.lock();
    if (inner->busy(*a)) co_return refuse(CommandCode::AlreadyRecording);
    if (a->logout_pending) {
      if (auto done = a->retry_logout(inner->data_dir, inner->queue.store(), inner->account); !done)
        co_return std::unexpected(std::move(done).error());
      inner->account_changed();
    }
    if (a->updating) co_return refuse(CommandCode::UpdateInProgress);
    a->starting = true;
  }
  Starting starting(inner);

  std::optional<std::string> organization_id;
  std::optional<std::string> subject_id;
  {
    auto p = inner->portal.lock();
    if (p->has_value()) {
      organization_id = (*p)->organization_id;
      subject_id = (*p)->subject;
    }
  }

  if (!inner->signed_in(organization_id ? ViaPortal::Yes : ViaPortal::No))
    co_return refuse(CommandCode::NotSignedIn);
  if (!consent) co_return refuse(CommandCode::ConsentRequired);

  std::string cleaned = base::text::clean_title(base::text::trim(title), kMaxTitleChars);
  const base::time::UtcTime now = base::time::now_utc();
  auto created = journal::Journal::create_for_org(inner->recordings, std::move(cleaned), now,
                                                  journal::Consent{now, std::string(kConsentMode)},
                                                  std::move(organization_id), std::move(subject_id));
  if (!created) co_return refuse(CommandCode::Storage);

  const std::filesystem::path dir = created->dir;
  const base::uuid::Uuid id = created->record.client_upload_id;
  journal::SharedJournal journal = journal::share(std::move(*created));
  // The recorder holds the only reference for the whole recording; a failed start drops it.
  auto observer = std::make_shared<Observer>(inner, id);

  // A blocking start that failed or was given up: whatever it made is not ours.
  BlockingStart start_job{std::move(parts), journal, std::move(observer)};
  std::expected<StartResult, base::rt::JoinError> started =
      co_await base::rt::spawn_blocking(std::move(start_job));
  if (!started) {
    log()->error("démarrage de l'enregistrement : {}", base::rt::code(started.error()));
    co_return refuse(CommandCode::CaptureFailed);
  }
  if (!*started) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    co_return std::unexpected(CommandError::from(started->error()));
  }

  inner->voice_only.store(false);
  inner->elapsed_ms.store(0);
  inner->interrupted.store(false);
  {
    auto slot = inner->active.lock();
    slot->emplace(ActiveRecording{std::move(**started), id});
  }
  // The tray shows the recording now and counts its running time from here on.
  if (inner->desktop) inner->desktop->refresh_tray();

  inner->queue.track(journal);
  inner->wake_worker();
  inner->emit_uploads();
  co_return to_json(inner->state_view());
}

// ---------------------------------------------------------------------------------------------
// Stop

recorder::RecordingResult stop_recorder(recorder::RecorderHandle handle) {
  journal::SharedJournal journal = handle.journal();
  recorder::RecordingResult result = std::move(handle).stop();
  // A recorder that failed may have left the capture unfinished in its journal; its thread has
  // ended, so nothing will add to it any more.
  if (!result) mark_capture_finished(journal);
  return result;
}

void mark_capture_finished(const journal::SharedJournal& journal) {
  auto j = journal->lock();
  if (j->record.capture_finished) return;
  j->record.capture_finished = true;
  if (auto saved = j->save(); !saved) log()->warn("journal non mis à jour : {}", saved.error().text());
}

boost::asio::awaitable<Answer> stop_active_recording(std::shared_ptr<Inner> inner) {
  if (inner->stopping.exchange(true)) co_return refuse(CommandCode::NotRecording);

  std::optional<CommandError> failure;
  if (std::optional<ActiveRecording> taken = inner->take_active(); !taken) {
    failure = CommandError{CommandCode::NotRecording};
  } else {
    // A blocking stop that failed or was given up goes on without us.
    BlockingStop stop_job{std::move(taken->handle)};
    std::expected<recorder::RecordingResult, base::rt::JoinError> stopped =
        co_await base::rt::spawn_blocking(std::move(stop_job));
    if (!stopped) {
      log()->error("arrêt de l'enregistrement : {}", base::rt::code(stopped.error()));
      failure = CommandError{CommandCode::Storage};
    } else if (!*stopped) {
      log()->error("fin d'enregistrement : {}", stopped->error().text());
    }
  }

  inner->stopping.store(false);
  inner->finish_logout();
  retry_deferred_update(inner);

  if (failure) co_return std::unexpected(std::move(*failure));
  inner->wake_worker();
  inner->emit_state();
  co_return to_json(inner->state_view());
}

boost::asio::awaitable<Answer> stop_recording(std::shared_ptr<Inner> inner) {
  co_return co_await stop_active_recording(std::move(inner));
}

void retry_deferred_update(const std::shared_ptr<Inner>& inner) {
  if (auto cycle = update_cycle(*inner)) cycle->retry_deferred_update();
}

// ---------------------------------------------------------------------------------------------
// Registration

void register_recording(shell::CommandRegistry& registry, InnerLookup inner, RecorderParts parts) {
  using shell::Param;
  using shell::ParamType;
  registry.register_async_command(
      "start_recording", {Param{"title", ParamType::String}, Param{"consent", ParamType::Boolean}},
      async_command(inner, [parts = std::move(parts)](std::shared_ptr<Inner> i, base::json::Json args) {
        std::string title = args["title"].get<std::string>();
        const bool consent = args["consent"].get<bool>();
        return start_recording(std::move(i), std::move(title), consent, parts);
      }));
  registry.register_async_command(
      "stop_recording", {},
      async_command(std::move(inner), [](std::shared_ptr<Inner> i, base::json::Json) {
        return stop_recording(std::move(i));
      }));
}

}  // namespace app
