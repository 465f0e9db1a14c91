// The status-bar menu as a plain value: the list of entries that the native menu is built from
// (menu_model) and the key that changes exactly when that menu has to be rebuilt (model_key).
// Both are pure functions of their inputs: no clock, no file, no shared state.
//
//   auto entries = menu_model(RecordingState::recording(3'723'000, true), meeting, Locale::En,
//                             drive, /*launch_at_login=*/true, update::UpdatePhase::ready("1.2.0"));
//   // Duration "Recording 01:02:03", VoiceOnly, Stop, Separator, OpenSubmenu, ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "drive/quota.h"
#include "tray/next_meeting.h"
#include "tray/texts.h"
#include "update/status.h"

namespace tray {

using drive::DriveState;
using drive::Quota;
using update::UpdatePhase;

// The tray's view of the recorder.
struct RecordingState {
  enum class Kind : std::uint8_t { Idle = 0, Recording = 1, Stopping = 2, Interrupted = 3 };
  Kind kind = Kind::Idle;
  std::uint64_t elapsed_ms = 0;  // Recording only
  bool voice_only = false;       // Recording only

  static RecordingState idle() { return {}; }
  static RecordingState recording(std::uint64_t elapsed_ms, bool voice_only) {
    return {Kind::Recording, elapsed_ms, voice_only};
  }
  static RecordingState stopping() { return {Kind::Stopping}; }
  static RecordingState interrupted() { return {Kind::Interrupted}; }

  // Recording or stopping.
  bool busy() const { return kind == Kind::Recording || kind == Kind::Stopping; }

  friend bool operator==(const RecordingState&, const RecordingState&) = default;
};

// "HH:MM:SS", each at least two digits, the hours not wrapped ("100:00:00").
std::string duration_text(std::uint64_t elapsed_ms);
// Row 3, a space and the duration text ("Enregistrement 01:02:03").
std::string duration_line(std::uint64_t elapsed_ms, const Texts& texts);

// One entry of a submenu.
struct Child {
  struct App {
    std::string_view id;
    std::string_view label;
  };  // product slug, display name
  struct Separator {};
  struct DriveStatus {
    std::string_view label;
  };
  struct DriveQuota {
    std::string line;
  };
  struct DriveLink {};
  struct DriveUnlink {};
  struct DriveOpen {};
  using Value = std::variant<App, Separator, DriveStatus, DriveQuota, DriveLink, DriveUnlink, DriveOpen>;
};

// One top-level entry of the menu, in the order of its variants.
struct MenuEntry {
  struct NextMeeting {
    std::string line;
  };
  struct Separator {};
  struct Duration {
    std::string line;
  };
  struct VoiceOnly {};
  struct Record {};
  struct Stop {};
  struct Interrupted {};
  struct OpenSubmenu {
    std::vector<Child::Value> children;
  };
  struct DriveSubmenu {
    std::vector<Child::Value> children;
  };
  struct LaunchAtLogin {
    bool checked = false;
  };
  struct Update {
    std::string label;
    bool enabled = true;
  };
  struct Quit {};
  using Value = std::variant<NextMeeting, Separator, Duration, VoiceOnly, Record, Stop, Interrupted,
                             OpenSubmenu, DriveSubmenu, LaunchAtLogin, Update, Quit>;
};

// The products of the submenu "open-morvelin" after its home row, in order: the recorder
// first, the file-storage product last (its label is the storage word).
struct TrayProduct {
  std::string_view slug;
  std::string_view label;
};
inline constexpr std::string_view kHomeSlug = "home";
inline constexpr std::string_view kRecorderSlug = "lorvek";
inline constexpr std::string_view kStorageSlug = "drive";
inline constexpr TrayProduct kProducts[] = {
    {kRecorderSlug, "Lorvek"}, {"contacts", "Contacts"}, {"sign", "Sign"},
    {"notes", "Notes"},        {"forms", "Forms"},       {kStorageSlug, "Drive"},
};

// The change key of the menu: equal keys show the same menu apart from the running duration.
struct ModelKey {
  std::optional<std::string> meeting_line;
  std::optional<std::string> quota_line;  // only while linked
  UpdatePhase update_phase;
  RecordingState recording_state;  // elapsed_ms always 0
  bool online = false;
  bool linked = false;
  bool launch_at_login = false;
  Locale locale;

  friend bool operator==(const ModelKey&, const ModelKey&) = default;
};

std::vector<MenuEntry::Value> menu_model(const RecordingState& state,
                                         const std::optional<NextMeeting>& next_meeting, Locale locale,
                                         const DriveState& drive, bool launch_at_login,
                                         const UpdatePhase& update_phase);

ModelKey model_key(const RecordingState& state, const std::optional<NextMeeting>& next_meeting,
                   Locale locale, const DriveState& drive, bool launch_at_login,
                   const UpdatePhase& update_phase);

// The quota line of the storage submenu: drive::Quota::line with the two quota labels of the
// locale (rows 8 and 9).
std::string quota_line(const Quota& quota, Locale locale);

// The update entry of the model for this phase and state (row 14, 15, 16 or 17).
MenuEntry::Update update_entry(const UpdatePhase& phase, const RecordingState& state,
                               const Texts& texts);

}  // namespace tray
