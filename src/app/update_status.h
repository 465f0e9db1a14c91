// The self-update status that the state document and the tray show: the phase and the wishes
// of the user, kept in `Inner::update`. The update cycle changes it; everything else reads it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace app {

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

struct UpdateStatus {
  using Instant = std::chrono::steady_clock::time_point;

  UpdatePhase phase;
  std::optional<Instant> last_check;   // when the last check really started
  std::optional<Instant> ready_since;  // when the phase last became Ready
  bool manual = false;                 // the current or last check was asked for by the user
  bool deferred = false;               // a manual check waits for the recording to end
};

}  // namespace app
