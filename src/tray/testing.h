// Fakes of the tray's ports for tests: a core whose state the test sets, a status-bar icon that
// records and counts every native call, the application menu's update item, the login item,
// the update cycle and the suite's sign-in.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/rt/runtime.h"
#include "tray/ports.h"

namespace tray::testing {

// Getters answer from fields the test sets, and actions are logged in `calls` or `events` for it
// to read back. One mutex covers both sides, since the tray may call from its runtime's threads
// while the test looks on.
class FakeCore final : public Core {
 public:
  struct Event {
    std::string name;
    base::json::Json payload;
  };

  // Both pointers are borrowed and must outlive the core. A null runtime is handed on as it is,
  // but http() dereferences the client, so a test that reaches http() has to supply one.
  explicit FakeCore(base::rt::Runtime* rt = nullptr, base::http::Client* client = nullptr)
      : runtime_(rt), client_(client) {}

  std::atomic<std::uint8_t> locale_byte{0};
  std::mutex mutex;
  RecordingState state;                     // under mutex
  update::UpdatePhase phase;                // under mutex
  std::optional<std::string> token;         // under mutex
  std::optional<std::string> stop_failure;  // under mutex
  // Carries a path and a query, so an address built from it shows whether both were replaced.
  base::url::Url base = *base::url::Url::parse("https://lorvek.suite.test/app?x=1");
  std::vector<Event> events;       // under mutex
  // Guarded by the mutex like the fields above, and kept in call order.
  std::vector<std::string> calls;  // show_main, quit, open_url:<url>, stop, ...
  bool open_url_ok = true;

  void set_state(RecordingState s) {
    std::lock_guard l(mutex);
    state = s;
  }
  void set_phase(update::UpdatePhase p) {
    std::lock_guard l(mutex);
    phase = std::move(p);
  }
  // Hands over the events and leaves the list empty, so each check sees only what came since the
  // previous take.
  std::vector<Event> take_events() {
    std::lock_guard l(mutex);
    return std::exchange(events, {});
  }
  std::vector<std::string> take_calls() {
    std::lock_guard l(mutex);
    return std::exchange(calls, {});
  }

  std::uint8_t locale() override { return locale_byte.load(); }
  RecordingState recording_state() override {
    std::lock_guard l(mutex);
    return state;
  }
  update::UpdatePhase update_phase() override {
    std::lock_guard l(mutex);
    return phase;
  }
  void clear_interrupted() override {
    std::lock_guard l(mutex);
    calls.push_back("clear_interrupted");
    // The call is logged whatever the state, but only Interrupted turns into idle; a recording in
    // progress stays as it is.
    if (state.kind == RecordingState::Kind::Interrupted) state = RecordingState::idle();
  }
  std::optional<std::string> api_token() override {
    std::lock_guard l(mutex);
    return token;
  }
  const base::http::Client& http() override { return *client_; }
  const base::url::Url& lorvek_base() override { return base; }
  // The body starts when the awaitable is awaited, so "stop" is logged then and not at the call.
  // Nothing suspends while the lock is held. The state is left alone: a test that wants the
  // recording to end calls set_state() itself.
  boost::asio::awaitable<std::optional<std::string>> stop_active_recording() override {
    std::lock_guard l(mutex);
    calls.push_back("stop");
    co_return stop_failure;
  }
  void emit(std::string_view event, base::json::Json payload) override {
    std::lock_guard l(mutex);
    events.push_back({std::string(event), std::move(payload)});
  }
  void show_main() override {
    std::lock_guard l(mutex);
    calls.push_back("show_main");
  }
  bool open_url(std::string_view url) override {
    std::lock_guard l(mutex);
    calls.push_back("open_url:" + std::string(url));
    // The address is logged even when the answer is false, so a failed opening can still be
    // checked.
    return open_url_ok;
  }
  void quit() override {
    std::lock_guard l(mutex);
    calls.push_back("quit");
  }
  base::rt::Runtime* runtime() override { return runtime_; }

 private:
  base::rt::Runtime* runtime_;
  base::http::Client* client_;
};

// Records every call as a line ("image busy", "tooltip …", "title …", "title none", "menu",
// "text duration …") and keeps the menu on screen.
class FakeStatusBar final : public StatusBar {
 public:
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<NativeItem> menu;
  std::optional<std::string> title;
  std::string tooltip;
  TrayImage image = TrayImage::Idle;
  // Counts successful set_menu() calls only. It stays put when a label is changed in place, which
  // lets a test tell that from a rebuild.
  int menus_built = 0;
  // A failing set_menu() still logs "menu" but keeps the old menu and count.
  bool fail_menu = false;
  // Runs inside set_menu, before it records anything (to hold a refresh in the middle).
  std::function<void()> in_set_menu;

  std::vector<std::string> take() {
    std::lock_guard l(mutex);
    return std::exchange(calls, {});
  }
  // Takes no lock and points into `menu`, so use it while no refresh is running and drop the
  // pointer before the next set_menu().
  const NativeItem* item(std::string_view id) const { return find(menu, id); }

  bool set_image(TrayImage i) override {
    std::lock_guard l(mutex);
    image = i;
    calls.push_back(i == TrayImage::Busy ? "image busy" : "image idle");
    return true;
  }
  bool set_tooltip(std::string_view text) override {
    std::lock_guard l(mutex);
    tooltip = std::string(text);
    calls.push_back("tooltip " + tooltip);
    return true;
  }
  bool set_title(std::optional<std::string_view> text) override {
    std::lock_guard l(mutex);
    if (text)
      title = std::string(*text);
    else
      title.reset();
    calls.push_back(text ? "title " + std::string(*text) : "title none");
    return true;
  }
  bool set_menu(const std::vector<NativeItem>& m) override {
    // Called before the lock is taken: the mutex is not recursive, so a hook that used take() or
    // another icon call would otherwise deadlock, and a held refresh would block the test's own
    // look at the icon.
    if (in_set_menu) in_set_menu();
    std::lock_guard l(mutex);
    calls.push_back("menu");
    if (fail_menu) return false;
    menu = m;
    ++menus_built;
    return true;
  }
  bool set_item_text(std::string_view id, std::string_view text) override {
    std::lock_guard l(mutex);
    calls.push_back("text " + std::string(id) + " " + std::string(text));
    // Searches submenus too. An unknown id gives false, though the attempt is already logged.
    NativeItem* found = find(menu, id);
    if (found == nullptr) return false;
    found->label = std::string(text);
    return true;
  }

 private:
  // Depth-first search, with an item tested before its children and the first match winning. The
  // template serves const and mutable menus alike: the return type follows the constness of
  // `items`, and &items[0] is never evaluated, so an empty list is fine. Separators are skipped,
  // so their id cannot match.
  template <class V>
  static auto find(V& items, std::string_view id) -> decltype(&items[0]) {
    for (auto& i : items) {
      if (i.kind != NativeItem::Kind::Separator && i.id == id) return &i;
      if (auto* f = find(i.children, id)) return f;
    }
    return nullptr;
  }
};

// TrayParts::make_icon for tests: hands out `icon` with the first menu and tooltip on it.
inline std::function<std::expected<std::shared_ptr<StatusBar>, std::string>(
    const std::vector<NativeItem>&, std::string_view)>
icon_maker(std::shared_ptr<FakeStatusBar> icon) {
  // Every call hands out the same icon, which the test keeps sharing. The first menu and tooltip
  // are written straight to the fields, so `calls` stays empty, menus_built stays 0 and fail_menu
  // has no effect on them.
  return [icon](const std::vector<NativeItem>& menu,
                std::string_view tooltip) -> std::expected<std::shared_ptr<StatusBar>, std::string> {
    icon->menu = menu;
    icon->tooltip = std::string(tooltip);
    return icon;
  };
}

// Has no lock, so the test and the tray must not use it at the same time.
class FakeAppUpdateItem final : public AppUpdateItem {
 public:
  std::string text;
  bool enabled = true;
  bool fail = false;
  // Counts attempts, including those that `fail` turns down without changing the text or the
  // enabled flag.
  int calls = 0;
  bool set_text(std::string_view t) override {
    ++calls;
    if (fail) return false;
    text = std::string(t);
    return true;
  }
  bool set_enabled(bool e) override {
    ++calls;
    if (fail) return false;
    enabled = e;
    return true;
  }
};

class FakeLoginItem final : public LoginItem {
 public:
  std::atomic<bool> on{false};
  std::atomic<bool> refuse{false};  // a toggle that cannot write the entry changes nothing
  bool cached() override { return on; }
  void toggle() override {
    // A refused toggle gives no error; the caller notices only because cached() still returns the
    // old value.
    if (!refuse) on = !on;
  }
};

class FakeUpdateCycle final : public UpdateCycle {
 public:
  std::atomic<int> checks{0};
  std::atomic<int> restarts{0};
  boost::asio::awaitable<void> install_update_from_tray() override {
    // Counted when the coroutine runs, so an awaitable that is created but never awaited leaves it
    // at 0. restart_if_ready() counts at the call itself.
    ++checks;
    co_return;
  }
  void restart_if_ready() override { ++restarts; }
};

class FakeSuiteSession final : public SuiteSession {
 public:
  // Starts as PresentOrUnknown; a test stores Missing to play a user who is not signed in to the
  // suite.
  std::atomic<RefreshToken> token{RefreshToken::PresentOrUnknown};
  RefreshToken refresh_token() override { return token; }
};

}  // namespace tray::testing
