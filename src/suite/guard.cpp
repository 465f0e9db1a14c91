#include "suite/guard.h"

#include "suite/store.h"

namespace suite::windows {

namespace {

using registry::NavigationClass;

NavigationClass classify(const registry::Product& product, std::string_view address) {
  auto url = base::url::Url::parse(address);
  if (!url) return NavigationClass::Refused;
  return product.navigation(*url);
}

// The classes whose action depends on the frame the navigation happens in.
bool depends_on_frame(NavigationClass c) {
  return c == NavigationClass::AccountSignIn || c == NavigationClass::External;
}

}  // namespace

GuardDecision decide(const registry::Product& product, std::string_view address, bool new_window,
                     Frame frame) {
  switch (classify(product, address)) {
    case NavigationClass::Stay:
      if (!new_window) return {true, GuardAction::None};
      return {false, GuardAction::NavigateView};
    case NavigationClass::AccountSignIn:
      if (!new_window && frame == Frame::Main) return {false, GuardAction::Relogin};
      return {false, GuardAction::None};
    case NavigationClass::External:
      if (new_window || frame == Frame::Main || frame == Frame::NewWindow)
        return {false, GuardAction::OpenInBrowser};
      return {false, GuardAction::None};
    case NavigationClass::Refused: break;
  }
  return {false, GuardAction::None};
}

bool guard(const GuardActions& actions, const registry::Product& product, std::string_view address,
           bool new_window) {
  GuardDecision d = decide(product, address, new_window, current_frame());
  switch (d.action) {
    case GuardAction::None: break;
    case GuardAction::NavigateView:
      if (actions.navigate_view) actions.navigate_view(product_label(product.id), address);
      break;
    case GuardAction::OpenInBrowser:
      if (actions.open_in_browser) actions.open_in_browser(address);
      break;
    case GuardAction::Relogin:
      if (actions.relogin) actions.relogin(product);
      break;
  }
  return d.allow;
}

Frame request_frame(const NavigationRequest& request) {
  if (request.main_frame) return *request.main_frame ? Frame::Main : Frame::Other;
  bool followed = request.cause == NavigationRequest::Cause::Link ||
                  request.cause == NavigationRequest::Cause::Form;
  return followed && request.user_gesture && !request.redirect ? Frame::Main : Frame::Other;
}

bool ViewNavigation::on_request(std::string_view address, const NavigationRequest& request) {
  if (first_.exchange(false) && address == "about:blank") return true;
  // The frame is read only for the classes whose action depends on it.
  FrameScope scope(depends_on_frame(classify(product_, address)) ? request_frame(request)
                                                                 : Frame::Other);
  return guard(actions_, product_, address, false);
}

bool ViewNavigation::on_response(std::string_view address, bool main_frame) {
  NavigationClass c = classify(product_, address);
  // Every address was decided when its request went out, and only the product's own were let
  // through. A refused address reaches this stage only as the view's initial page; another one
  // reaches it only when the engine let a redirect through without asking: refused here.
  if (c == NavigationClass::Stay) return true;
  if (c == NavigationClass::Refused) return address == "about:blank";
  FrameScope scope(main_frame ? Frame::Main : Frame::Other);
  return guard(actions_, product_, address, false);
}

void ViewNavigation::on_new_window(std::string_view address) {
  (void)guard(actions_, product_, address, true);
}

}  // namespace suite::windows
