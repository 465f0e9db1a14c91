// The navigation guard of product views: a product view stays on its product. Every navigation
// decision and every request for a new window of a product view's pages comes here; the answer
// is allow or refuse, and a refusal may send the address to the desktop's browser, move the
// product view itself to the address, or start the automatic re-login of the product.
//
//   GuardActions actions{.navigate_view = ..., .open_in_browser = ..., .relogin = ...};
//   ViewNavigation nav(product, actions);             // one per product view
//   web_view.on_request  = [&](uri, request) { return nav.on_request(uri, request); };
//   web_view.on_response = [&](uri, main) { return nav.on_response(uri, main); };
//   web_view.on_new_window = [&](uri) { nav.on_new_window(uri); };   // never opens a window
//
// Everything here runs on the main thread inside the web engine's decision and answers at once:
// the actions only post or spawn work.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "suite/frame.h"
#include "suite/registry.h"

namespace suite::windows {

// What a decision does besides its answer.
enum class GuardAction : std::uint8_t {
  None,
  NavigateView,   // move the product's own view to the address
  OpenInBrowser,  // give the address to the desktop's default browser
  Relogin,        // start the automatic re-login task of the product
};

struct GuardDecision {
  bool allow = false;
  GuardAction action = GuardAction::None;
  friend bool operator==(const GuardDecision&, const GuardDecision&) = default;
};

// The guard's table, by the address's navigation class, then the new-window flag, then the
// frame (read only where the class needs it). An address that does not parse is refused.
GuardDecision decide(const registry::Product& product, std::string_view address, bool new_window,
                     Frame frame);

// The effects of the guard's actions. Each must return at once; a failure is ignored.
struct GuardActions {
  // Navigates the web view with this label (when it exists) to the address.
  std::function<void(std::string_view label, std::string_view address)> navigate_view;
  std::function<void(std::string_view address)> open_in_browser;
  // Starts the re-login task of the product; nobody waits for it.
  std::function<void(const registry::Product& product)> relogin;
};

// decide() with this thread's frame (current_frame()), then its action; gives the answer.
bool guard(const GuardActions& actions, const registry::Product& product, std::string_view address,
           bool new_window);

// What the web engine tells of a navigation when its request is about to go out.
struct NavigationRequest {
  enum class Cause : std::uint8_t { Link, Form, Other };
  Cause cause = Cause::Other;  // a link followed, a form sent, or anything else (a script...)
  bool user_gesture = false;
  bool redirect = false;
  // Whether it loads the main frame's document, where the engine lets that be known (the
  // view's own loads and redirects); none elsewhere.
  std::optional<bool> main_frame;
};

// The frame context of a request: the main frame where the engine says so; otherwise, when it
// does not say, a link followed or a form sent by the user counts as the main frame's
// navigation, and anything else (a sub-frame's load, a script's, a redirect) as another
// frame's.
Frame request_frame(const NavigationRequest& request);

// The navigation and new-window handlers of one product view.
//
// The web engine asks twice for a navigation: when the request is about to go out, without
// always telling the main frame from a sub-frame, and when its response arrives, where it says
// whether that is the main frame's document. Every navigation is decided at its request, so
// that no request ever reaches a host the view may not show: the account service's sign-in
// page and external addresses are refused there, with the action of the frame context that
// request_frame() gives. The response stage refuses what reached it without a decision.
class ViewNavigation {
 public:
  ViewNavigation(const registry::Product& product, GuardActions actions)
      : product_(product), actions_(std::move(actions)) {}

  // The request stage. The view's first decision, for "about:blank" exactly, is allowed
  // without the guard: it is the view's initial page.
  bool on_request(std::string_view address, const NavigationRequest& request = {});
  // The response stage of a frame's document.
  bool on_response(std::string_view address, bool main_frame);
  // A page's request for a new window: the guard runs for its effect, no window ever opens.
  void on_new_window(std::string_view address);

  const registry::Product& product() const { return product_; }

 private:
  const registry::Product& product_;
  GuardActions actions_;
  std::atomic<bool> first_{true};
};

}  // namespace suite::windows
