/*
 * Turns the identifier of a chosen menu item into its action. Short actions run in place, while
 * the stop, the unlink, the update check and the opening of a product go to the runtime and are
 * dropped when there is none. The menu key in the cache, shared with refresh() under cache_mutex,
 * decides whether an update item restarts or checks.
 */
#include "tray/actions.h"

#include "base/log/log.h"
#include "base/rt/runtime.h"
#include "config/config.h"

namespace tray {

namespace {

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::tray");
  return log;
}

bool is_product_row(std::string_view slug) {
  if (slug == kHomeSlug) return true;
  for (const TrayProduct& p : kProducts)
    if (p.slug == slug) return true;
  return false;
}

void update_action(const std::shared_ptr<TrayControl>& tray) {
  const update::UpdatePhase phase = tray->core->update_phase();
  if (offers_restart(*tray, phase)) {
    if (tray->updates) tray->updates->restart_if_ready();
    return;
  }
  base::rt::Runtime* runtime = tray->core->runtime();
  if (!tray->updates || runtime == nullptr) return;
  runtime->spawn(
      [tray]() -> boost::asio::awaitable<void> { co_await tray->updates->install_update_from_tray(); });
}

}  // namespace

bool offers_restart(TrayControl& tray, const update::UpdatePhase& phase) {
  if (!phase.is_ready()) return false;
  // The key is read through a reference into the cache, which a refresh on another thread may
  // replace, so the lock is held until the comparison is done.
  std::lock_guard lock(tray.cache_mutex);
  const auto& key = tray.cache.menu_key;
  return key && key->update_phase.is_ready() && key->update_phase.version == phase.version;
}

void show_window(Core& core) { core.show_main(); }

void show_update_window(Core& core) {
  show_window(core);
  core.emit(kShowUpdateEvent, nullptr);
}

void open_from_tray(TrayControl& tray, std::string_view slug) {
  Core& core = *tray.core;
  // Only a token reported missing leads to the browser; without a suite session the UI opens as
  // for any other product.
  if (slug == kStorageSlug && tray.suite &&
      tray.suite->refresh_token() == SuiteSession::RefreshToken::Missing) {
    if (!core.open_url(config::STORAGE_BASE)) logger()->warn("Ouverture du navigateur impossible");
    return;
  }
  show_window(core);
  base::json::Json payload = base::json::Json::object();
  payload["slug"] = std::string(slug);
  core.emit(kTrayOpenAppEvent, std::move(payload));
}

void on_menu_event(const std::shared_ptr<TrayControl>& tray, std::string_view id) {
  if (!tray || !tray->core) return;
  Core& core = *tray->core;
  base::rt::Runtime* runtime = core.runtime();

  if (id == "record") {
    core.clear_interrupted();
    show_window(core);
    core.emit(kTrayRecordEvent, nullptr);
  } else if (id == "stop") {
    if (runtime == nullptr) return;
    runtime->spawn([tray]() -> boost::asio::awaitable<void> {
      if (auto code = co_await tray->core->stop_active_recording())
        logger()->warn("arrêt depuis l'icône de barre : {}", *code);
    });
  } else if (id == "quit") {
    core.quit();
  } else if (id.starts_with("app-") && is_product_row(id.substr(4))) {
    // A copy, because the worker may run after the caller's `id` is gone.
    std::string slug(id.substr(4));
    if (runtime == nullptr) return;
    runtime->post_blocking([tray, slug] { open_from_tray(*tray, slug); });
  } else if (id == "drive-open") {
    if (runtime == nullptr) return;
    runtime->post_blocking([tray] { open_from_tray(*tray, kStorageSlug); });
  } else if (id == "tray-update" || id == "app-update") {
    // "app-update" also starts with "app-"; it gets here because "update" is no product slug.
    update_action(tray);
  } else if (id == "drive-link") {
    if (tray->storage) tray->storage->schedule(drive::Trigger::Link);
  } else if (id == "drive-unlink") {
    if (!tray->storage || runtime == nullptr) return;
    runtime->spawn([tray]() -> boost::asio::awaitable<void> { co_await tray->storage->unlink(); });
  } else if (id == "launch-at-login") {
    if (tray->login_item) tray->login_item->toggle();
    {
      std::lock_guard lock(tray->cache_mutex);
      // Without a key the refresh below rebuilds even when the toggle changed nothing, and so puts
      // the check mark back to what the login item reads. The block ends first because refresh()
      // locks the same mutex.
      tray->cache.menu_key.reset();
    }
    refresh(*tray);
  }
}

}  // namespace tray
