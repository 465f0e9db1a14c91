/*
 * Carries the suite's requests for product views to the shell's view host and turns the host's
 * answers back into the suite's types. Creating a view installs callbacks in its options, through
 * which later navigations, new windows and downloads reach the guard and the download rules. What
 * the guard then wants done comes back through the actions built here, where a navigation is
 * posted to the main thread and not run inside the decision that caused it. Cookies are converted
 * in both directions, navigation details only towards the suite.
 */
#include "app/product_shell.h"

#include <chrono>
#include <cmath>

#include "shell/downloads.h"
#include "shell/main_thread.h"
#include "suite/download.h"

namespace app {

namespace {

// Two kinds of "none" are kept apart: a cookie without a policy stays without one, while an
// explicit `SameSite::None` leaves the switch and becomes `NoRestriction`.
std::optional<shell::Cookie::SameSite> to_shell(std::optional<base::http::SameSite> policy) {
  if (!policy) return std::nullopt;
  switch (*policy) {
    case base::http::SameSite::Strict: return shell::Cookie::SameSite::Strict;
    case base::http::SameSite::Lax: return shell::Cookie::SameSite::Lax;
    case base::http::SameSite::None: break;
  }
  return shell::Cookie::SameSite::NoRestriction;
}

std::optional<base::http::SameSite> from_shell(std::optional<shell::Cookie::SameSite> policy) {
  if (!policy) return std::nullopt;
  switch (*policy) {
    case shell::Cookie::SameSite::Strict: return base::http::SameSite::Strict;
    case shell::Cookie::SameSite::Lax: return base::http::SameSite::Lax;
    case shell::Cookie::SameSite::NoRestriction: break;
  }
  return base::http::SameSite::None;
}

// A missing domain becomes an empty string and a missing path becomes "/", as the shell's fields
// are plain strings.
shell::Cookie to_shell(const base::http::Cookie& c) {
  shell::Cookie out;
  out.name = c.name;
  out.value = c.value;
  out.domain = c.domain.value_or("");
  out.path = c.path.value_or("/");
  out.secure = c.secure;
  out.http_only = c.http_only;
  out.same_site = to_shell(c.same_site);
  // The expiry is worked out against the current time, in whole seconds, and stored as an absolute
  // moment. A cookie without one leaves `expires_unix` untouched.
  if (auto when =
          c.expiry(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now())))
    out.expires_unix = when->time_since_epoch().count();
  return out;
}

base::http::Cookie from_shell(const shell::Cookie& c) {
  base::http::Cookie out;
  out.name = c.name;
  out.value = c.value;
  out.domain = c.domain;
  out.path = c.path;
  out.secure = c.secure;
  out.http_only = c.http_only;
  out.same_site = from_shell(c.same_site);
  if (c.expires_unix) out.expires = std::chrono::sys_seconds(std::chrono::seconds(*c.expires_unix));
  return out;
}

// `main_frame` is passed on as the engine gave it, so "not known" reaches the guard as such and is
// not turned into a false.
suite::windows::NavigationRequest request_of(const shell::Navigation& n) {
  using Cause = suite::windows::NavigationRequest::Cause;
  suite::windows::NavigationRequest r;
  switch (n.cause) {
    case shell::Navigation::Cause::Link: r.cause = Cause::Link; break;
    case shell::Navigation::Cause::Form: r.cause = Cause::Form; break;
    case shell::Navigation::Cause::Other: r.cause = Cause::Other; break;
  }
  r.user_gesture = n.user_gesture;
  r.redirect = n.redirect;
  r.main_frame = n.main_frame;
  return r;
}

}  // namespace

// The posted task runs after the callback has returned, when its string views may no longer be
// valid, so it owns copies of both. It also captures `this`, so this object must outlive the
// actions and any task still queued. The browser action holds its own reference to the desktop.
suite::windows::GuardActions ProductShell::guard_actions(
    std::function<void(const suite::registry::Product&)> relogin) {
  return {
      .navigate_view =
          [this](std::string_view label, std::string_view url) {
            // Inside the view's own decision: the navigation comes after it.
            shell::post_to_main([this, label = std::string(label), url = std::string(url)] {
              (void)views_.navigate(label, url);
            });
          },
      .open_in_browser = [desktop = desktop_](std::string_view url) { (void)desktop->open_url(url); },
      .relogin = std::move(relogin),
  };
}

bool ProductShell::has_main_window() { return views_.has_window(); }

std::optional<std::filesystem::path> ProductShell::downloads_folder() {
  auto dir = shell::downloads_folder();
  if (!dir) return std::nullopt;
  return *dir;
}

bool ProductShell::exists(std::string_view label) { return views_.exists(label); }

std::vector<std::string> ProductShell::labels() { return views_.labels(); }

// The callbacks stay in use after this coroutine has ended and `spec` is gone, so each captures
// copies of what it needs. The product is captured as a bare pointer and must stay valid as long
// as the view can start downloads.
boost::asio::awaitable<bool> ProductShell::create(suite::windows::ProductViewSpec spec) {
  shell::WebViewOptions o;
  o.label = spec.label;
  o.url = spec.initial_url;
  o.bounds = {spec.rect.x, spec.rect.y, spec.rect.width, spec.rect.height};
  o.visible = false;  // brought forward once its page is on its way
  o.user_agent = spec.user_agent;
  auto nav = spec.navigation;
  // The frame context of each decision is set by the handler around the guard, from what the
  // engine tells at the request, and from the main frame's document at the response.
  o.on_navigation = [nav](const shell::Navigation& n) {
    // At the request the guard gets the full context; at the response only whether it is the main
    // frame, and there an unknown frame counts as not the main one.
    if (n.stage == shell::Navigation::Stage::Request) return nav->on_request(n.uri, request_of(n));
    return nav->on_response(n.uri, n.main_frame.value_or(false));
  };
  o.on_new_window = [nav](const shell::NewWindowRequest& r) { nav->on_new_window(r.uri); };
  // Answers false without a product or when the rules give no destination. Otherwise the chosen
  // path must be written into `d` before answering true, since it replaces the one the download
  // came with.
  o.on_download = [product = spec.product, downloads = spec.downloads](shell::DownloadStart& d) {
    if (product == nullptr) return false;
    auto dest =
        suite::windows::download_destination(*product, downloads, d.uri, d.destination, d.served_by);
    if (!dest) return false;
    d.destination = *dest;
    return true;
  };
  bool ok = co_await views_.create(std::move(o), spec.store);
  co_return ok;
}

// Label and cookie are taken by value because the coroutine can suspend, and a view of the
// caller's string might not survive that.
boost::asio::awaitable<bool> ProductShell::set_cookie(std::string label, base::http::Cookie cookie) {
  shell::Cookie c = to_shell(cookie);
  bool ok = co_await views_.set_cookie(std::move(label), std::move(c));
  co_return ok;
}

boost::asio::awaitable<std::optional<std::vector<base::http::Cookie>>> ProductShell::cookies(
    std::string label, std::string url) {
  auto got = co_await views_.cookies(std::move(label), std::move(url));
  // No answer from the host stays distinct from an empty list, which means that the view has no
  // cookies for the address.
  if (!got) co_return std::nullopt;
  std::vector<base::http::Cookie> out;
  for (const auto& c : *got) out.push_back(from_shell(c));
  co_return out;
}

// Calls the host directly and returns its answer, unlike the guard's `navigate_view`, which posts
// the call and drops the result.
bool ProductShell::navigate(std::string_view label, std::string_view url) {
  return views_.navigate(label, url);
}
bool ProductShell::show(std::string_view label) { return views_.show(label); }
bool ProductShell::hide(std::string_view label) { return views_.hide(label); }
bool ProductShell::focus(std::string_view label) { return views_.focus(label); }
bool ProductShell::close(std::string_view label) { return views_.close(label); }

boost::asio::awaitable<bool> ProductShell::clear_data(std::string label) {
  bool ok = co_await views_.clear_data(std::move(label));
  co_return ok;
}

boost::asio::awaitable<std::optional<std::vector<suite::windows::StoreId>>> ProductShell::stores() {
  auto got = co_await views_.stores();
  co_return got;
}

boost::asio::awaitable<bool> ProductShell::remove_store(suite::windows::StoreId id) {
  bool ok = co_await views_.remove_store(id);
  co_return ok;
}

}  // namespace app
