// The self-update status: the phase that the state document and the tray show, the wishes of
// the user, and the two rules that change it from outside the cycle's own steps: applying the
// outcome of a check (`finish`) and noticing a newer bundle on disk (`detect_install`).
//
//   update::UpdateStatus s;                                  // Idle, nothing checked yet
//   auto code = s.finish(update::Outcome::version("1.2.0"), clock.now());   // Ready("1.2.0")
//   s.detect_install("1.3.0", "1.0.11", clock.now());        // false: a version is ready already
//
// Plain data: whoever holds it guards it (the application keeps it behind a mutex).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace update {

using Instant = std::chrono::steady_clock::time_point;

struct UpdatePhase {
  enum class Kind {
    Idle,         // "idle": nothing to show
    Checking,     // "checking": the release manifest is being read
    Downloading,  // "downloading": a newer release is being fetched, verified and installed
    Ready,        // "ready": a newer version is on disk and waits for a restart
    UpToDate,     // "up_to_date": a manual check found nothing newer
    Failed,       // "failed": a manual check or its download failed
  };

  Kind kind = Kind::Idle;
  std::string version;  // for Ready: the version that waits

  static UpdatePhase ready(std::string version) { return {Kind::Ready, std::move(version)}; }
  bool is_ready() const { return kind == Kind::Ready; }

  friend bool operator==(const UpdatePhase&, const UpdatePhase&) = default;
};

// The phase's text in the state document.
constexpr std::string_view to_text(UpdatePhase::Kind kind) {
  switch (kind) {
    case UpdatePhase::Kind::Idle: return "idle";
    case UpdatePhase::Kind::Checking: return "checking";
    case UpdatePhase::Kind::Downloading: return "downloading";
    case UpdatePhase::Kind::Ready: return "ready";
    case UpdatePhase::Kind::UpToDate: return "up_to_date";
    case UpdatePhase::Kind::Failed: return "failed";
  }
  return "idle";
}

// Why a check was asked for. Tray and Manual count as asked for by the user.
enum class UpdateTrigger {
  Periodic = 0,  // the update loop
  Focus = 1,     // the window main gained the focus
  Tray = 2,      // the tray's update item
  Manual = 3,    // the check_update command
  Retry = 4,     // a manual check that a recording deferred, now that it ended
};

constexpr bool is_manual(UpdateTrigger t) {
  return t == UpdateTrigger::Tray || t == UpdateTrigger::Manual;
}

// Why a check or a restart gave no update. The UI reads them as the command codes
// "update_failed", "recording_in_progress", "update_in_progress" and "no_update".
enum class UpdateFailure {
  UpdateFailed,
  RecordingInProgress,
  UpdateInProgress,
  NoUpdate,
};

// What a check ended with: nothing newer, a newer version installed on disk, or a failure code.
struct Outcome {
  struct NoUpdate {
    friend bool operator==(NoUpdate, NoUpdate) = default;
  };
  struct Version {
    std::string text;
    friend bool operator==(const Version&, const Version&) = default;
  };
  struct Error {
    UpdateFailure code;
    friend bool operator==(const Error&, const Error&) = default;
  };
  std::variant<NoUpdate, Version, Error> value;

  static Outcome none() { return {NoUpdate{}}; }
  static Outcome version(std::string v) { return {Version{std::move(v)}}; }
  static Outcome error(UpdateFailure code) { return {Error{code}}; }

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

struct UpdateStatus {
  UpdatePhase phase;
  std::optional<Instant> last_check;   // when the last check really started
  std::optional<Instant> ready_since;  // when the phase last became Ready
  bool manual = false;                 // the current or last check was asked for by the user
  bool deferred = false;               // a manual check waits for the recording to end

  // Applies a check's outcome and gives the failure code to report, if any. A version ready
  // already stays unless another one arrives; a check that gave way to a recording, and a
  // manual request that arrived while busy during the check, leave the phase Idle with the
  // request deferred; otherwise failures and empty results show only for a manual check.
  // `manual` and `last_check` are never changed here.
  std::optional<UpdateFailure> finish(const Outcome& outcome, Instant now);

  // A bundle of version `disk` on disk while `running` runs: when no download runs and nothing
  // is ready yet, and `disk` is greater by semantic-version precedence, the phase becomes
  // Ready(disk) and this gives true. Texts that do not parse change nothing.
  bool detect_install(std::string_view disk, std::string_view running, Instant now);
};

}  // namespace update
