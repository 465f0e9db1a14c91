// Opening a product: the access checks, the session traded for a ticket at the product's
// web-session address, and the product view that shows it.

#include <algorithm>

#include "portal/tickets.h"
#include "suite/launcher.h"
#include "suite/product_views.h"
#include "suite/windows.h"

namespace suite {

namespace {

Code code(std::string_view text) { return std::string(text); }

// Compares addresses, not ids, so the argument has to be the registry's own entry; a copy of it
// would not be recognised.
bool access_free(const registry::Product& product) {
  return &product == &registry::website() || &product == &registry::storage();
}

windows::Relogin relogin_flag(bool relogin) {
  return relogin ? windows::Relogin::Yes : windows::Relogin::No;
}

}  // namespace

// Returns no code on success and an error code otherwise. As a coroutine it keeps app, product and
// the characters behind action by reference, so the caller must keep them alive until it finishes;
// action is still read after the last suspension.
boost::asio::awaitable<Code> Launcher::open(App& app, ProductViews views,
                                            const registry::Product& product, std::string_view action,
                                            std::optional<base::url::Url> target) {
  const bool relogin = action == "relogin";
  const std::string label = std::string(PRODUCT_VIEW_PREFIX) + std::string(product.id);

  // A re-login renews a view that exists, and brings it back to its own page.
  std::optional<base::url::Url> return_address;
  if (relogin) {
    if (!views.shell.exists(label)) co_return std::nullopt;
    if (std::optional<std::string> shown = views.shell.uri(label)) {
      auto url = base::url::Url::parse(*shown);
      // Only a page that the product owns and would keep in its view is remembered. For anything
      // else, such as a page on another host, the re-login falls back to the landing path.
      if (url && product.owns(*url) && product.navigation(*url) == registry::NavigationClass::Stay)
        return_address = std::move(url);
    }
  }

  // Copied before the first suspension, because active_org may change while a request is under
  // way. The session request and the profile edits after a failure then name the same
  // organisation.
  const std::string captured_org = active_org;
  // The slug that the account service knows the product by (the companion row: its main one).
  const std::string slug(portal::ticket_app(product.id));
  bool retried = false;

  // Runs at most twice. The second pass repeats all checks, since the switches, the profile and
  // the open views may have changed during the wait.
  while (true) {
    if (!enabled(product)) co_return code(codes::MobileDisabled);
    const Organization* organization = org();
    if (organization == nullptr) co_return code(codes::NotMember);
    if (organization->personal()) co_return code(codes::OrganizationRequired);

    if (access_free(product)) {
      // These products need no session, so there is nothing to renew: a "relogin" with an open
      // view ends here with invalid_request.
      if (action != "open") co_return code(codes::InvalidRequest);
      if (views.shell.exists(label)) {
        auto shown = views.windows.activate(label);
        co_return shown ? Code{} : code(shown.error());
      }
      if (auto room = windows::reserve(open_views, views.shell, product.id); !room)
        co_return code(room.error());
      auto home = product.checked_url("https://" + std::string(product.host) + "/");
      if (!home) co_return code(codes::InvalidRequest);
      auto shown = co_await views.windows.show(product, std::nullopt, home->href(), windows::Relogin::No,
                                               views.area);
      co_return shown ? Code{} : code(shown.error());
    }

    // No value and any status other than "granted" are refused alike. A companion is judged by its
    // main product's entry.
    if (organization->access(product.id) != std::optional<std::string_view>("granted"))
      co_return code(codes::NoEntitlement);

    const bool has_view = views.shell.exists(label);
    // Only "open" settles for the existing view; the other actions go on to request a session even
    // when the view is there.
    if (has_view && action == "open") {
      auto shown = views.windows.activate(label);
      co_return shown ? Code{} : code(shown.error());
    }
    // The first pass has already handled a missing view, so this matters on the second, when the
    // view may have been closed during the wait.
    if (!has_view && relogin) co_return std::nullopt;

    std::string return_to;
    if (action == "quick") {
      // The row number is the distance from the start of PRODUCTS, so product must be an element
      // of that array.
      auto path = quick_path(static_cast<std::size_t>(&product - registry::PRODUCTS.data()));
      if (!path) co_return code(codes::InvalidRequest);
      return_to = *path;
    } else {
      return_to = product.landing_path;
    }
    // A reference beginning with two slashes names a host, not a path, so such a page leaves the
    // landing path in place. Otherwise path "/a" with query "b=1" gives "/a?b=1".
    if (return_address && !return_address->pathname().starts_with("//")) {
      return_to = return_address->pathname();
      if (return_address->query()) return_to += "?" + *return_address->query();
    }

    auto session = co_await portal->session(product, captured_org, return_to);
    if (!session) {
      const portal::PortalError failure = session.error();
      const Code failed = code_of(failure);
      auto close_view = [&] {
        if (views.shell.exists(label)) views.shell.close(label);
      };
      switch (failure) {
        case portal::PortalError::InvalidGrant:
          if (!retried) {
            retried = true;
            continue;
          }
          co_return failed;
        case portal::PortalError::NoEntitlement:
          close_view();
          // Corrects the local profile at once, so the next view shows the product as not granted
          // and another open stops at the access check above. For a companion, the entry changed
          // is the main product's.
          if (profile)
            for (Organization& o : profile->organizations)
              if (o.id == captured_org)
                for (Access& entry : o.apps)
                  if (entry.slug == slug) entry.access = "not_assigned";
          co_return failed;
        case portal::PortalError::MobileDisabled:
          close_view();
          // The switch takes effect at once and lasts until load() replaces the list. For a
          // companion it is the main slug, which switches off both.
          disabled.push_back(slug);
          co_return failed;
        case portal::PortalError::NoLocalAccess: close_view(); co_return failed;
        case portal::PortalError::NotMember:
        case portal::PortalError::OrganizationRequired: {
          // If the purge or the reload fails, its code replaces the original one; if both succeed,
          // the caller still gets the original failure.
          if (Code purged = co_await app.purge()) co_return purged;
          if (Code reloaded = co_await me(app)) co_return reloaded;
          // Has to follow the reload, because me() replaces the profile and would undo the change.
          // Marked personal, the organisation is refused by the check at the top of the loop next
          // time.
          if (failure == portal::PortalError::OrganizationRequired && profile)
            for (Organization& o : profile->organizations)
              if (o.id == captured_org) o.audience = std::string(PERSONAL_AUDIENCE);
          co_return failed;
        }
        default: co_return failed;
      }
    }

    if (auto room = windows::reserve(open_views, views.shell, product.id); !room)
      co_return code(room.error());

    std::string address = session->start_url.href();
    // An owned target wins. The remembered page is used only when no target was given, so a target
    // the product does not own leads to the session's start address.
    if (target && product.owns(*target)) {
      address = target->href();
    } else if (!target && return_address && product.owns(*return_address)) {
      address = return_address->href();
    }
    auto shown = co_await views.windows.show(product, std::move(session->cookie), address,
                                             relogin_flag(relogin), views.area);
    if (shown) co_return std::nullopt;
    co_return code(action == "compose" ? codes::AccountViewUnavailable : codes::Local);
  }
}

}  // namespace suite
