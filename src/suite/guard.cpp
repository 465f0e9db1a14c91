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

bool ViewNavigation::on_request(std::string_view address) {
  if (first_.exchange(false) && address == "about:blank") return true;
  if (depends_on_frame(classify(product_, address))) return true;  // decided at the response
  FrameScope scope(Frame::Other);                                  // not read for these classes
  return guard(actions_, product_, address, false);
}

bool ViewNavigation::on_response(std::string_view address, bool main_frame) {
  NavigationClass c = classify(product_, address);
  // The product's own addresses were decided when their request went out. A refused address
  // reaches this stage only as the view's initial page, or when the engine let a redirect
  // through without asking: that one is refused here.
  if (c == NavigationClass::Stay) return true;
  if (c == NavigationClass::Refused) return address == "about:blank";
  FrameScope scope(main_frame ? Frame::Main : Frame::Other);
  return guard(actions_, product_, address, false);
}

void ViewNavigation::on_new_window(std::string_view address) {
  (void)guard(actions_, product_, address, true);
}

}  // namespace suite::windows
