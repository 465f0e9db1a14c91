/*
 * Builds the tray menu as a list of values, and a comparison key from the same inputs. menu_model
 * lays out the entries from top to bottom and leaves the wording of the duration, quota and update
 * rows to the small helpers above it. model_key reuses the meeting and quota helpers, so a
 * condition that shows or hides a row has to stay the same in both functions.
 */
#include "tray/model.h"

#include <fmt/format.h>

namespace tray {

// Hours come from the full millisecond count and are not reduced, while minutes and seconds are
// remainders. For 3'723'000 ms, s is 3723: 1 hour, 3723 % 3600 = 123, so 2 minutes and 3 seconds.
std::string duration_text(std::uint64_t elapsed_ms) {
  const std::uint64_t s = elapsed_ms / 1000;
  return fmt::format("{:02}:{:02}:{:02}", elapsed_ms / 3'600'000, (s % 3600) / 60, s % 60);
}

std::string duration_line(std::uint64_t elapsed_ms, const Texts& texts) {
  return fmt::format("{} {}", texts.row(Label::DurationPrefix), duration_text(elapsed_ms));
}

std::string quota_line(const Quota& quota, Locale locale) {
  const Texts& t = texts(locale);
  return Quota::line(quota, locale.index(), {t.row(Label::QuotaUsed), t.row(Label::QuotaUsedOfTotal)});
}

MenuEntry::Update update_entry(const UpdatePhase& phase, const RecordingState& state,
                               const Texts& texts) {
  using K = UpdatePhase::Kind;
  switch (phase.kind) {
    case K::Checking: return {std::string(texts.row(Label::UpdateChecking)), false};
    case K::Downloading: return {std::string(texts.row(Label::UpdateDownloading)), false};
    case K::Ready: {
      std::string label(texts.row(Label::UpdateReady));
      // Continues behind the inserted version, so the loop ends even if that text held the
      // placeholder itself; 9 is the length of "{version}".
      for (auto at = label.find("{version}"); at != std::string::npos;
           at = label.find("{version}", at + phase.version.size()))
        label.replace(at, 9, phase.version);
      // The restart entry stays visible but disabled while a recording runs or is being stopped.
      return {std::move(label), !state.busy()};
    }
    // These three phases share the idle label and stay enabled, so the user can start another
    // check.
    case K::Idle:
    case K::UpToDate:
    case K::Failed: break;
  }
  return {std::string(texts.row(Label::UpdateIdle)), true};
}

std::vector<MenuEntry::Value> menu_model(const RecordingState& state,
                                         const std::optional<NextMeeting>& next_meeting, Locale locale,
                                         const DriveState& drive, bool launch_at_login,
                                         const UpdatePhase& update_phase) {
  const Texts& t = texts(locale);
  std::vector<MenuEntry::Value> out;
  out.reserve(14);
  if (next_meeting) out.emplace_back(MenuEntry::NextMeeting{NextMeeting::line(*next_meeting, t)});

  using K = RecordingState::Kind;
  switch (state.kind) {
    case K::Idle: out.emplace_back(MenuEntry::Record{}); break;
    case K::Recording:
      out.emplace_back(MenuEntry::Duration{duration_line(state.elapsed_ms, t)});
      if (state.voice_only) out.emplace_back(MenuEntry::VoiceOnly{});
      out.emplace_back(MenuEntry::Stop{});
      break;
    case K::Stopping:
      // The stopping text takes the place of the running time, and the Stop entry stays in the
      // list.
      out.emplace_back(MenuEntry::Duration{std::string(t.row(Label::Stopping))});
      out.emplace_back(MenuEntry::Stop{});
      break;
    case K::Interrupted:
      out.emplace_back(MenuEntry::Interrupted{});
      out.emplace_back(MenuEntry::Record{});
      break;
  }
  out.emplace_back(MenuEntry::Separator{});

  MenuEntry::OpenSubmenu open;
  open.children.emplace_back(Child::App{kHomeSlug, t.row(Label::Home)});
  open.children.emplace_back(Child::Separator{});
  // The storage product takes its name from the language's texts; the others keep the fixed label
  // of the table.
  for (const TrayProduct& p : kProducts)
    open.children.emplace_back(Child::App{p.slug, p.slug == kStorageSlug ? t.drive : p.label});
  out.emplace_back(std::move(open));

  MenuEntry::DriveSubmenu storage;
  storage.children.emplace_back(
      Child::DriveStatus{t.row(drive.online ? Label::DriveOnline : Label::DriveUnreachable)});
  if (!drive.linked) {
    storage.children.emplace_back(Child::DriveLink{});
  } else {
    if (drive.quota) storage.children.emplace_back(Child::DriveQuota{quota_line(*drive.quota, locale)});
    storage.children.emplace_back(Child::DriveUnlink{});
  }
  storage.children.emplace_back(Child::DriveOpen{});
  out.emplace_back(std::move(storage));

  out.emplace_back(MenuEntry::Separator{});
  out.emplace_back(MenuEntry::LaunchAtLogin{launch_at_login});
  out.emplace_back(update_entry(update_phase, state, t));
  out.emplace_back(MenuEntry::Separator{});
  out.emplace_back(MenuEntry::Quit{});
  return out;
}

ModelKey model_key(const RecordingState& state, const std::optional<NextMeeting>& next_meeting,
                   Locale locale, const DriveState& drive, bool launch_at_login,
                   const UpdatePhase& update_phase) {
  const Texts& t = texts(locale);
  ModelKey key;
  if (next_meeting) key.meeting_line = NextMeeting::line(*next_meeting, t);
  // Same condition as the quota row in menu_model: without the link check, a hidden quota could
  // change the key. The key holds the written line, so a byte change that leaves the text alone
  // leaves the key alone.
  if (drive.linked && drive.quota) key.quota_line = quota_line(*drive.quota, locale);
  key.update_phase = update_phase;
  key.recording_state = state;
  // Cleared after the copy, otherwise each tick of the running time would produce a different key.
  key.recording_state.elapsed_ms = 0;
  key.online = drive.online;
  key.linked = drive.linked;
  key.launch_at_login = launch_at_login;
  key.locale = Locale::from_byte(locale.index());
  return key;
}

}  // namespace tray
