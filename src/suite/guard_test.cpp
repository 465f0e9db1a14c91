/*
 * Checks the navigation guard from the pure table up to the handlers. decide() is called with an
 * explicit frame, FrameScope is checked for nesting and thread separation, and ViewNavigation is
 * driven with requests, responses and new windows while a Recorder stands in for the real actions.
 * The handlers set the thread's frame themselves, so their tests create no scope and instead check
 * that Frame::Other is back at the end. No web engine or browser is involved.
 */
#include "suite/guard.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "suite/frame.h"
#include "suite/store.h"

namespace {

using suite::registry::PRODUCTS;
using suite::windows::decide;
using suite::windows::Frame;
using suite::windows::FrameScope;
using suite::windows::GuardAction;
using suite::windows::GuardDecision;

// A reference to the registry's own entry and not a copy, because ViewNavigation keeps a reference
// to the product it is given.
const auto& product = PRODUCTS[suite::registry::NOTES];
const std::string own = "https://" + std::string(product.host);
// front() needs a product with at least one alias; choosing a product without any would make this
// line undefined behaviour.
const std::string alias = "https://" + std::string(product.aliases.front());
const std::string sign_in = "https://" + std::string(suite::registry::account().host) + "/login";

// The frame is passed as an argument here, so the thread's current frame plays no part. A decision
// compares as a whole: a refused address with the wrong action fails just like one that is wrongly
// allowed.
TEST(Guard, decides_by_class_then_new_window_then_frame) {
  constexpr GuardDecision allow{true, GuardAction::None};
  constexpr GuardDecision refuse{false, GuardAction::None};
  constexpr GuardDecision move_view{false, GuardAction::NavigateView};
  constexpr GuardDecision relogin{false, GuardAction::Relogin};
  constexpr GuardDecision browser{false, GuardAction::OpenInBrowser};
  struct Case {
    std::string address;
    bool new_window;
    Frame frame;
    GuardDecision expected;
  };
  const std::vector<Case> cases = {
      // the product's own addresses and its aliases stay; a new window becomes the view itself
      {own + "/docs", false, Frame::Other, allow},
      {alias + "/x", false, Frame::Main, allow},
      {own + "/docs", true, Frame::Main, move_view},
      // the sign-in page: only the main frame starts a re-login
      {sign_in, false, Frame::Main, relogin},
      {sign_in, false, Frame::Other, refuse},
      {sign_in, false, Frame::NewWindow, refuse},
      {sign_in, true, Frame::Main, refuse},
      // external https: the browser, except from a sub-frame
      {"https://elsewhere.example/a", true, Frame::Other, browser},
      {"https://elsewhere.example/a", false, Frame::Main, browser},
      {"https://elsewhere.example/a", false, Frame::NewWindow, browser},
      {"https://elsewhere.example/a", false, Frame::Other, refuse},
      // refused in any frame and as a new window
      {"http://" + std::string(product.host) + "/", false, Frame::Main, refuse},
      {"https://user:pw@elsewhere.example/", true, Frame::Main, refuse},
      {"https://user@" + std::string(product.host) + "/", false, Frame::Main, refuse},
      {"file:///etc/passwd", false, Frame::Main, refuse},
      {"javascript:alert(1)", true, Frame::Main, refuse},
      {"about:blank", false, Frame::Main, refuse},
      {"morvelin://localhost/index.html", false, Frame::Main, refuse},
      {"not a url", false, Frame::Main, refuse},
  };
  // EXPECT_EQ lets the loop go on after a failing row, so one run reports every wrong row. The
  // frame is cast to int because a scoped enum has no stream output of its own.
  for (const auto& c : cases)
    EXPECT_EQ(decide(product, c.address, c.new_window, c.frame), c.expected)
        << c.address << " new_window=" << c.new_window << " frame=" << int(c.frame);
}

TEST(Frame, scopes_nest_and_stay_on_their_thread) {
  EXPECT_EQ(suite::windows::current_frame(), Frame::Other);
  {
    FrameScope outer(Frame::Main);
    {
      FrameScope inner(Frame::NewWindow);
      EXPECT_EQ(suite::windows::current_frame(), Frame::NewWindow);
      // Starts as Main, so the check below passes only if the new thread really ran and read its
      // own default; join() finishes the write before this thread reads it.
      Frame elsewhere = Frame::Main;
      std::thread([&] { elsewhere = suite::windows::current_frame(); }).join();
      EXPECT_EQ(elsewhere, Frame::Other);
    }
    // The end of the inner scope must bring back the outer value, not the default Other; a
    // destructor that merely reset the cell would fail here.
    EXPECT_EQ(suite::windows::current_frame(), Frame::Main);
  }
  EXPECT_EQ(suite::windows::current_frame(), Frame::Other);
}

// Records the actions a product view's handlers take.
struct Recorder {
  std::vector<std::string> navigated, opened, relogins;
  // The callbacks capture this, so the recorder must outlive every ViewNavigation built from them
  // and must stay at its address. The tests therefore declare the recorder before the handlers.
  suite::windows::GuardActions actions() {
    return {
        .navigate_view =
            [this](std::string_view label, std::string_view url) {
              // Label and address are joined by one space, so a single string comparison checks
              // both.
              navigated.push_back(std::string(label) + " " + std::string(url));
            },
        .open_in_browser = [this](std::string_view url) { opened.emplace_back(url); },
        .relogin = [this](const suite::registry::Product& p) { relogins.emplace_back(p.id); },
    };
  }
};

// The requests carry the default NavigationRequest: no user gesture and no word on the main frame.
// request_frame() makes that Frame::Other, which is why external and sign-in addresses are refused
// without any action.
TEST(ViewNavigation, the_first_blank_page_passes_once_and_the_product_alone_passes_its_request) {
  Recorder r;
  suite::windows::ViewNavigation nav(product, r.actions());
  EXPECT_TRUE(nav.on_request("about:blank"));
  // The first call cleared the flag, so this one goes through the guard, where about:blank belongs
  // to the refused class.
  EXPECT_FALSE(nav.on_request("about:blank")) << "only the first decision";
  EXPECT_TRUE(nav.on_request(own + "/start"));
  // The product's host alone is not enough: over plain http the address is refused.
  EXPECT_FALSE(nav.on_request("http://" + std::string(product.host) + "/"));
  EXPECT_FALSE(nav.on_request("file:///etc/passwd")) << "a redirect to a file address";
  EXPECT_FALSE(nav.on_request("javascript:void(0)"));
  EXPECT_FALSE(nav.on_request("https://elsewhere.example/a"));
  EXPECT_FALSE(nav.on_request(sign_in));

  // Responses of the product's own pages go on; an address that slipped through a redirect
  // without a request decision does not.
  EXPECT_TRUE(nav.on_response(own + "/page", true));
  EXPECT_FALSE(nav.on_response("http://" + std::string(product.host) + "/", true));
  // With main_frame false the guard runs under Frame::Other and refuses silently; true would send
  // this address to the browser and break the empty check on opened below.
  EXPECT_FALSE(nav.on_response("https://elsewhere.example/a", false));
  EXPECT_FALSE(nav.on_response(sign_in, false));
  EXPECT_TRUE(r.opened.empty());
  EXPECT_TRUE(r.relogins.empty());
  EXPECT_EQ(suite::windows::current_frame(), Frame::Other);
}

// Each request is checked twice: by the frame that request_frame() derives, then by the actions
// that follow from it in the handlers. An explicit main_frame wins over cause and gesture, so a
// user's link in a known sub-frame gives Other.
TEST(ViewNavigation, a_request_elsewhere_is_refused_and_only_the_main_frame_or_the_user_acts) {
  using Request = suite::windows::NavigationRequest;
  using Cause = Request::Cause;
  struct Case {
    const char* what;
    Request request;
    Frame frame;
  };
  const std::vector<Case> cases = {
      {"a link the user follows", {Cause::Link, true, false, std::nullopt}, Frame::Main},
      {"a form the user sends", {Cause::Form, true, false, std::nullopt}, Frame::Main},
      {"the view's own load", {Cause::Other, false, false, true}, Frame::Main},
      {"the main frame's redirect", {Cause::Other, false, true, true}, Frame::Main},
      {"a sub-frame's redirect", {Cause::Link, true, true, false}, Frame::Other},
      {"a redirect the engine places nowhere", {Cause::Link, true, true, std::nullopt}, Frame::Other},
      {"a link a script follows", {Cause::Link, false, false, std::nullopt}, Frame::Other},
      {"a form a script sends", {Cause::Form, false, false, std::nullopt}, Frame::Other},
      {"a script's location, even in a click", {Cause::Other, true, false, std::nullopt}, Frame::Other},
      {"a sub-frame's load", {Cause::Other, false, false, std::nullopt}, Frame::Other},
      {"a link the user follows in a known sub-frame", {Cause::Link, true, false, false}, Frame::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(suite::windows::request_frame(c.request), c.frame);
    // Recorder and handlers are new for each case, so the lists below hold the actions of this
    // request alone.
    Recorder r;
    suite::windows::ViewNavigation nav(product, r.actions());
    EXPECT_FALSE(nav.on_request("https://elsewhere.example/a", c.request));
    EXPECT_FALSE(nav.on_request(sign_in, c.request));
    // The product's own page is allowed in every case, since its class does not depend on the
    // frame.
    EXPECT_TRUE(nav.on_request(own + "/page", c.request));
    if (c.frame == Frame::Main) {
      // Exactly one entry each: the external address only opens the browser, and the sign-in page
      // only starts a re-login.
      EXPECT_EQ(r.opened, std::vector<std::string>{"https://elsewhere.example/a"});
      EXPECT_EQ(r.relogins, std::vector<std::string>{std::string(product.id)});
    } else {
      EXPECT_TRUE(r.opened.empty());
      EXPECT_TRUE(r.relogins.empty());
    }
    // Moving the view is an action for new windows alone, and on_request() never passes that flag.
    EXPECT_TRUE(r.navigated.empty());
  }
  EXPECT_EQ(suite::windows::current_frame(), Frame::Other);
}

// No scope is alive, so the frame is Other throughout, yet the external address still reaches the
// browser because the new-window flag is enough for it. The sign-in page and the plain http
// address leave no trace in any list.
TEST(ViewNavigation, new_windows_never_open_and_go_to_the_view_or_the_browser) {
  Recorder r;
  suite::windows::ViewNavigation nav(product, r.actions());
  nav.on_new_window(own + "/other");
  nav.on_new_window("https://elsewhere.example/b");
  nav.on_new_window(sign_in);
  nav.on_new_window("http://elsewhere.example/c");
  EXPECT_EQ(r.navigated,
            std::vector<std::string>{suite::windows::product_label(product.id) + " " + own + "/other"});
  EXPECT_EQ(r.opened, std::vector<std::string>{"https://elsewhere.example/b"});
  EXPECT_TRUE(r.relogins.empty());
}

}  // namespace
