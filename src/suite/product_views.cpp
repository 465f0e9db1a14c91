#include "suite/product_views.h"

#include <algorithm>
#include <chrono>

#include "config/config.h"
#include "suite/store.h"

namespace suite::windows {

namespace {

constexpr int kCookieReads = 5;
constexpr int kStoreAttempts = 5;
constexpr std::chrono::milliseconds kPause{100};

// A cookie without the attribute is one that no cross-site rule holds back: the store keeps it
// as SameSite=None.
base::http::SameSite same_site_of(const base::http::Cookie& c) {
  return c.same_site.value_or(base::http::SameSite::None);
}

}  // namespace

ViewOutcome reserve(std::vector<std::string>& open_views, ViewShell& shell,
                    std::string_view product_id) {
  // Must come first: a label whose view was closed elsewhere would otherwise count towards the
  // limit and cost a live view its place.
  std::erase_if(open_views, [&](const std::string& label) { return !shell.exists(label); });
  std::string label = product_label(product_id);
  if (std::find(open_views.begin(), open_views.end(), label) != open_views.end()) return {};
  // Measured before the append. With a, b, c, d open, adding e closes a and leaves b, c, d, e.
  bool full = open_views.size() >= MAX_PRODUCT_VIEWS;
  open_views.push_back(label);
  if (!full) return {};
  std::string oldest = open_views.front();
  open_views.erase(open_views.begin());
  // An oldest view that is already gone counts as closed. On a refusal the oldest label returns to
  // the front and the new one leaves the back, restoring the order.
  if (shell.exists(oldest) && !shell.close(oldest)) {
    open_views.insert(open_views.begin(), oldest);
    open_views.pop_back();
    return std::unexpected(LOCAL);
  }
  return {};
}

ProductWindows::ProductWindows(ViewShell& shell, base::rt::Clock& clock, GuardActions actions,
                               std::string user_agent)
    : shell_(shell),
      clock_(clock),
      actions_(std::move(actions)),
      user_agent_(user_agent.empty() ? std::string(config::product_user_agent())
                                     : std::move(user_agent)) {}

boost::asio::awaitable<bool> ProductWindows::cookie_in_place(const std::string& label,
                                                             const base::http::Cookie& cookie,
                                                             const std::string& url) {
  for (int read = 1; read <= kCookieReads; ++read) {
    std::string target = label, address = url;
    auto found = co_await shell_.cookies(std::move(target), std::move(address));
    if (found && std::any_of(found->begin(), found->end(), [&](const base::http::Cookie& c) {
          return c.name == cookie.name && c.value == cookie.value && c.secure && c.http_only &&
                 same_site_of(c) == same_site_of(cookie);
        }))
      co_return true;
    if (read < kCookieReads) co_await clock_.sleep(kPause);
  }
  co_return false;
}

boost::asio::awaitable<ViewOutcome> ProductWindows::show(const registry::Product& product,
                                                         std::optional<base::http::Cookie> cookie,
                                                         std::string start_url, Relogin relogin,
                                                         std::optional<ProductRect> area) {
  const std::string label = product_label(product.id);
  // Only creation needs the Downloads folder, the main window and the rectangle. A reused view
  // keeps the store, agent and handlers it was made with.
  if (!shell_.exists(label)) {
    auto downloads = shell_.downloads_folder();
    if (!downloads) co_return std::unexpected(LOCAL);
    if (!shell_.has_main_window() || !area) co_return std::unexpected(LOCAL);
    ProductViewSpec spec;
    spec.label = label;
    // A blank page first, so that the product's address is not requested before the cookie is in
    // the store.
    spec.initial_url = "about:blank";
    spec.store = store(product);
    spec.user_agent = user_agent_;
    spec.rect = *area;
    spec.product = &product;
    spec.navigation = std::make_shared<ViewNavigation>(product, actions_);
    spec.downloads = *downloads;
    // The frame context and every handler come with the view itself: nothing to install later.
    if (!co_await shell_.create(std::move(spec))) co_return std::unexpected(LOCAL);
  }

  // Each step runs only if the one before succeeded, so a cookie that cannot be confirmed means no
  // navigation. Without a cookie the view navigates straight away.
  bool ok = true;
  if (cookie) {
    std::string target = label;
    base::http::Cookie given = *cookie;
    ok = co_await shell_.set_cookie(std::move(target), std::move(given));
    if (ok) ok = co_await cookie_in_place(label, *cookie, start_url);
  }
  if (ok) ok = shell_.navigate(label, start_url);
  if (!ok) {
    // Closes a reused view too, not just one made by this call.
    if (relogin == Relogin::No) shell_.close(label);
    co_return std::unexpected(LOCAL);
  }
  if (relogin == Relogin::Yes) co_return ViewOutcome{};
  co_return activate(label);
}

ViewOutcome ProductWindows::activate(std::string_view label) {
  // Hiding precedes the look-up, so an unknown label fails with the other product views already
  // hidden. "main" is no product label, so no product view is spared for it.
  for (const auto& other : shell_.labels()) {
    if (!is_product_label(other) || other == label) continue;
    if (!shell_.hide(other)) return std::unexpected(LOCAL);
  }
  if (!shell_.exists(label)) return std::unexpected(LOCAL);
  if (!shell_.show(label) || !shell_.focus(label)) return std::unexpected(LOCAL);
  return {};
}

boost::asio::awaitable<ViewOutcome> ProductWindows::purge() {
  ViewOutcome result;
  for (const auto& product : registry::PRODUCTS) {
    std::string label = product_label(product.id);
    if (!shell_.exists(label)) continue;
    std::string target = label;
    // The data is cleared through the view, so this has to happen before the close. Either failure
    // is recorded, and the loop goes on.
    bool cleared = co_await shell_.clear_data(std::move(target));
    bool closed = shell_.close(label);
    if (!cleared || !closed) result = std::unexpected(LOCAL);
  }
  auto stores = co_await shell_.stores();
  if (!stores) co_return std::unexpected(LOCAL);
  for (const auto& product : registry::PRODUCTS) {
    StoreId id = store(product);
    // A store that is not listed needs no removal and is no failure. Stores outside the registry
    // are left alone.
    if (std::find(stores->begin(), stores->end(), id) == stores->end()) continue;
    bool removed = false;
    for (int attempt = 1; attempt <= kStoreAttempts && !removed; ++attempt) {
      removed = co_await shell_.remove_store(id);
      // The pause follows the fifth failure as well, so a store that never goes costs 500 ms.
      if (!removed) co_await clock_.sleep(kPause);
    }
    if (!removed) result = std::unexpected(LOCAL);
  }
  co_return result;
}

}  // namespace suite::windows
