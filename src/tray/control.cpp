#include "tray/control.h"

#include <algorithm>
#include <type_traits>

#include "base/rt/runtime.h"
#include "base/rt/select.h"
#include "base/rt/timeout.h"

namespace tray {

namespace {

// Measured from the start of one fetch to the start of the next, whatever the outcome of the
// first.
constexpr auto kMeetingInterval = std::chrono::seconds(300);
constexpr auto kMeetingTimeout = std::chrono::seconds(10);

// Joins several lambdas into one visitor for std::visit. The visitors below have no catch-all, so
// a new alternative without its own lambda stops the build.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// The label is copied, so the item does not depend on the text behind the view. The ids of items
// that can be chosen must match the strings that on_menu_event compares.
NativeItem plain(std::string id, std::string_view label, bool enabled = true) {
  NativeItem item;
  item.id = std::move(id);
  item.label = std::string(label);
  item.enabled = enabled;
  return item;
}

NativeItem separator() {
  NativeItem item;
  item.kind = NativeItem::Kind::Separator;
  item.enabled = false;
  return item;
}

// The "app-" prefix is taken off again by on_menu_event, so an id "drive" travels as "app-drive".
// Status and quota are disabled because they are lines to read.
NativeItem child_item(const Child::Value& child, const Texts& t) {
  return std::visit(
      Overload{
          [](const Child::App& c) { return plain("app-" + std::string(c.id), c.label); },
          [](const Child::Separator&) { return separator(); },
          [](const Child::DriveStatus& c) { return plain("drive-status", c.label, false); },
          [](const Child::DriveQuota& c) { return plain("drive-quota", c.line, false); },
          [&](const Child::DriveLink&) { return plain("drive-link", t.row(Label::DriveLink)); },
          [&](const Child::DriveUnlink&) { return plain("drive-unlink", t.row(Label::DriveUnlink)); },
          [&](const Child::DriveOpen&) { return plain("drive-open", t.row(Label::DriveOpen)); },
      },
      child);
}

NativeItem submenu(std::string id, std::string_view label, const std::vector<Child::Value>& children,
                   const Texts& t) {
  NativeItem item = plain(std::move(id), label);
  item.kind = NativeItem::Kind::Submenu;
  for (const auto& c : children) item.children.push_back(child_item(c, t));
  return item;
}

base::rt::Clock& clock_of(const TrayControl& tray) {
  return tray.clock ? *tray.clock : base::rt::system_clock();
}

// Stopping shows the plain recording tooltip even if the recording was voice only. Idle and
// interrupted fall through to the brand word.
std::string_view tooltip(const RecordingState& state, const Texts& t) {
  switch (state.kind) {
    case RecordingState::Kind::Recording:
      return t.row(state.voice_only ? Label::TooltipVoiceOnly : Label::TooltipRecording);
    case RecordingState::Kind::Stopping: return t.row(Label::TooltipRecording);
    case RecordingState::Kind::Idle:
    case RecordingState::Kind::Interrupted: break;
  }
  return t.brand;
}

}  // namespace

std::vector<NativeItem> build_menu(const std::vector<MenuEntry::Value>& entries, const Texts& t,
                                   bool stopping, Items& items) {
  std::vector<NativeItem> menu;
  menu.reserve(entries.size());
  // Cleared first, so that a duration id from an earlier build cannot survive into a menu without
  // that line.
  items = Items{};
  for (const auto& entry : entries) {
    menu.push_back(std::visit(
        Overload{
            [](const MenuEntry::NextMeeting& e) { return plain("next-meeting", e.line, false); },
            [](const MenuEntry::Separator&) { return separator(); },
            [&](const MenuEntry::Duration& e) {
              items.duration = "duration";
              return plain("duration", e.line, false);
            },
            [&](const MenuEntry::VoiceOnly&) {
              return plain("voice-only", t.row(Label::VoiceOnly), false);
            },
            [&](const MenuEntry::Record&) { return plain("record", t.row(Label::Record)); },
            [&](const MenuEntry::Stop&) { return plain("stop", t.row(Label::Stop), !stopping); },
            [&](const MenuEntry::Interrupted&) {
              return plain("interrupted", t.row(Label::Interrupted), false);
            },
            [&](const MenuEntry::OpenSubmenu& e) {
              return submenu("open-morvelin", t.row(Label::OpenSubmenu), e.children, t);
            },
            [&](const MenuEntry::DriveSubmenu& e) { return submenu("drive", t.drive, e.children, t); },
            [&](const MenuEntry::LaunchAtLogin& e) {
              NativeItem item = plain("launch-at-login", t.row(Label::LaunchAtLogin));
              item.kind = NativeItem::Kind::Check;
              item.checked = e.checked;
              return item;
            },
            [](const MenuEntry::Update& e) { return plain("tray-update", e.label, e.enabled); },
            [&](const MenuEntry::Quit&) { return plain("quit", t.row(Label::Quit)); },
        },
        entry));
  }
  return menu;
}

std::expected<std::shared_ptr<TrayControl>, std::string> install(TrayParts parts) {
  Core& core = *parts.core;
  const Locale locale = Locale::from_byte(core.locale());
  const Texts& t = texts(locale);
  const bool login = parts.login_item ? parts.login_item->cached() : false;
  const update::UpdatePhase phase = core.update_phase();

  const RecordingState idle = RecordingState::idle();
  const DriveState drive;
  Items items;
  auto menu = build_menu(menu_model(idle, std::nullopt, locale, drive, login, phase), t, false, items);
  ModelKey key = model_key(idle, std::nullopt, locale, drive, login, phase);

  auto tray = std::make_shared<TrayControl>();
  tray->cache.items = std::move(items);
  tray->cache.menu_key = std::move(key);
  tray->core = std::move(parts.core);
  tray->login_item = std::move(parts.login_item);
  tray->app_update = std::move(parts.app_update);
  tray->updates = std::move(parts.updates);
  tray->suite = std::move(parts.suite);
  tray->storage = std::move(parts.storage);
  tray->clock = parts.clock;

  auto icon = parts.make_icon(menu, t.brand);
  if (!icon) return std::unexpected(icon.error());
  tray->icon = std::move(*icon);

  if (parts.start_ticker)
    if (base::rt::Runtime* runtime = tray->core->runtime())
      runtime->spawn([tray]() -> boost::asio::awaitable<void> { co_await ticker(tray); });
  return tray;
}

namespace {

// The refresh itself; false when another one held the gate, so that nothing was applied.
bool try_refresh(TrayControl& tray) {
  // 1. Nothing to refresh without the core or the icon.
  if (!tray.core || !tray.icon) return true;
  Core& core = *tray.core;
  StatusBar& icon = *tray.icon;

  // 2. Read before the gate: each of these takes and releases its own lock.
  const Locale locale = Locale::from_byte(core.locale());
  const Texts& t = texts(locale);
  const RecordingState state = core.recording_state();
  const update::UpdatePhase phase = core.update_phase();
  const DriveState drive = tray.storage ? tray.storage->state() : DriveState{};

  // 3. Single flight. The ticker's next tick catches up with what this refresh leaves out.
  std::unique_lock gate(tray.refresh_gate, std::try_to_lock);
  if (!gate.owns_lock()) return false;

  // 4.
  const bool login = tray.login_item ? tray.login_item->cached() : false;

  // 5. Compare keys and, when they differ, compute the model, all under the cache lock.
  const bool busy = state.busy();
  bool old_busy = false;
  bool key_changed = false;
  ModelKey key;
  std::vector<MenuEntry::Value> model;
  std::optional<std::string> duration;
  {
    std::lock_guard lock(tray.cache_mutex);
    Cache& c = tray.cache;
    old_busy = std::exchange(c.busy, busy);
    key = model_key(state, c.next_meeting, locale, drive, login, phase);
    key_changed = !c.menu_key || *c.menu_key != key;
    if (key_changed) model = menu_model(state, c.next_meeting, locale, drive, login, phase);
    if (c.items) duration = c.items->duration;
  }

  // 6. The image follows busy.
  if (busy != old_busy) icon.set_image(busy ? TrayImage::Busy : TrayImage::Idle);

  // 7. Tooltip, and no title while not busy.
  if (busy != old_busy || key_changed) {
    icon.set_tooltip(tooltip(state, t));
    if (!busy) icon.set_title(std::nullopt);
  }

  // 8. Rebuild.
  if (key_changed) {
    if (tray.app_update) {
      for (const auto& entry : model) {
        const auto* update = std::get_if<MenuEntry::Update>(&entry);
        if (update == nullptr) continue;
        if (!tray.app_update->set_text(update->label) || !tray.app_update->set_enabled(update->enabled))
          return true;  // nothing rebuilt; the key stays, so the next refresh tries again
        break;
      }
    }
    Items items;
    auto menu = build_menu(model, t, state.kind == RecordingState::Kind::Stopping, items);
    if (icon.set_menu(menu)) {
      duration = items.duration;
      std::lock_guard lock(tray.cache_mutex);
      tray.cache.items = std::move(items);
      tray.cache.menu_key = std::move(key);
    }
  }

  // 9. The running time, in place.
  if (state.kind == RecordingState::Kind::Recording) {
    std::string text = duration_text(state.elapsed_ms);
    if (duration) icon.set_item_text(*duration, duration_line(state.elapsed_ms, t));
    icon.set_title(text);
  }
  return true;
}

// A refresh left out at the gate: the ticker's next tick catches up with it, and comes a second
// later at most.
void catch_up_later(TrayControl& tray) {
  tray.missed.store(true);
  tray.wake.notify_one();
}

}  // namespace

void refresh(TrayControl& tray) {
  if (!try_refresh(tray)) catch_up_later(tray);
}

void refresh_next_meeting(const std::shared_ptr<TrayControl>& tray) {
  if (!tray || !tray->core) return;
  base::rt::Clock& clock = clock_of(*tray);
  {
    std::lock_guard lock(tray->cache_mutex);
    auto now = clock.now();
    // With a fetch started at second 0, a call at second 299 returns and one at second 300 goes
    // on.
    if (tray->cache.last_meeting_fetch && now - *tray->cache.last_meeting_fetch < kMeetingInterval)
      return;
    // Stamped before the fetch runs, so ticks during a slow fetch start no second one, and a
    // failed fetch also waits for the full interval.
    tray->cache.last_meeting_fetch = now;
  }
  base::rt::Runtime* runtime = tray->core->runtime();
  if (runtime == nullptr) return;
  runtime->spawn([tray]() -> boost::asio::awaitable<void> {
    Core& core = *tray->core;
    // Stays empty without a token or after the timeout, and is stored all the same, so an outdated
    // meeting disappears from the menu.
    std::optional<NextMeeting> result;
    if (auto token = core.api_token()) {
      auto fetched = co_await base::rt::timeout(
          clock_of(*tray), kMeetingTimeout,
          fetch_next_meeting(core.http(), core.lorvek_base(), std::move(*token)));
      if (fetched) result = std::move(*fetched);
    }
    {
      // The block ends the lock before refresh, which locks cache_mutex itself.
      std::lock_guard lock(tray->cache_mutex);
      tray->cache.next_meeting = std::move(result);
    }
    refresh(*tray);
  });
}

void wake(TrayControl& tray) { tray.wake.notify_one(); }

void refresh_and_wake(TrayControl& tray) {
  // One wake-up either way: a second one would be kept by the notifier and cut the ticker's
  // next rest short.
  if (try_refresh(tray))
    wake(tray);
  else
    catch_up_later(tray);
}

namespace {

// Until when the ticks would find nothing to do: none while recording or stopping (the running
// time advances every second), after a missed refresh, or when a due time cannot be told.
std::optional<base::rt::Clock::Instant> rest_until(TrayControl& tray, bool applied) {
  if (tray.missed.exchange(false) || !applied) return std::nullopt;
  if (!tray.core || tray.core->recording_state().busy()) return std::nullopt;
  base::rt::Clock::Instant until;
  {
    std::lock_guard lock(tray.cache_mutex);
    if (!tray.cache.last_meeting_fetch) return std::nullopt;
    until = *tray.cache.last_meeting_fetch + kMeetingInterval;
  }
  if (tray.storage) {
    auto due = tray.storage->periodic_due();
    if (!due) return std::nullopt;
    until = std::min(until, *due);
  }
  return until;
}

}  // namespace

boost::asio::awaitable<void> ticker(std::shared_ptr<TrayControl> tray) {
  base::rt::Clock& clock = clock_of(*tray);
  auto next = clock.now();
  for (;;) {
    refresh_next_meeting(tray);
    if (tray->storage) tray->storage->schedule(drive::Trigger::Periodic);
    // The ticker's own refresh, when left out, needs no wake: it simply does not rest.
    const bool applied = try_refresh(*tray);
    next += std::chrono::seconds(1);
    if (auto rest = rest_until(*tray, applied); rest && *rest > next) {
      // The ticks up to `rest` would change nothing on screen and start nothing; an idle
      // window then wakes for the tray only when there is something to do.
      auto woken = co_await base::rt::select(tray->wake.notified(), clock.sleep_until(*rest));
      next = woken.index() == 0 ? clock.now() : *rest;
      continue;
    }
    co_await clock.sleep_until(next);
  }
}

}  // namespace tray
