/*
 * Sends pointer and keyboard events through XTest on a display connection that the constructor
 * opens and the destructor closes. The public actions combine move(), button() and key(), which
 * end in XSync() so the server has processed the events on return, with wait(), which gives the
 * receiving program time to react. Opening can fail, so ok() must hold before any other call.
 */
#include "support/x_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cctype>
#include <iterator>
#include <string>
#include <thread>

namespace test_support {

namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

}  // namespace

using namespace std::chrono_literals;

XInput::XInput(Pause pause) : display_(XOpenDisplay(nullptr)), pause_(std::move(pause)) {}

XInput::~XInput() {
  if (display_ != nullptr) XCloseDisplay(dpy(display_));
}

std::optional<std::pair<int, int>> XInput::on_screen(unsigned long window, int x, int y) {
  Display* d = dpy(display_);
  ::Window child;
  int rx = 0, ry = 0;
  // Fails when `window` is on a different screen from the default root.
  if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), x, y, &rx, &ry, &child))
    return std::nullopt;
  return std::pair{rx, ry};
}

void XInput::click(int x, int y) {
  move(x, y);
  wait(150ms);
  XTestFakeButtonEvent(dpy(display_), 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy(display_), 1, False, CurrentTime);
  XSync(dpy(display_), False);
  wait(150ms);
}

void XInput::drag(int x, int y, int dx, int dy) {
  move(x, y);
  wait(150ms);
  button(true);
  wait(300ms);
  for (int step = 1; step <= 10; ++step) {
    // Each point is computed from the start, so rounding does not add up: dx = 25 moves by 2, 5, 7
    // and so on, and ends at exactly 25.
    move(x + dx * step / 10, y + dy * step / 10);
    wait(40ms);
  }
  button(false);
  wait(300ms);
}

void XInput::type(std::string_view text) {
  for (char c : text) {
    // X names letters and digits by the character itself but the space by a word. Punctuation has
    // word names too, which this lookup does not cover.
    const std::string name = c == ' ' ? "space" : std::string(1, c);
    if (std::isupper(static_cast<unsigned char>(c)) != 0)
      key(XStringToKeysym(name.c_str()), {XK_Shift_L});
    else
      key(XStringToKeysym(name.c_str()), {});
    wait(30ms);
  }
}

void XInput::press(unsigned long keysym, std::initializer_list<unsigned long> held) {
  key(keysym, held);
  wait(150ms);
}

void XInput::move(int x, int y) {
  XTestFakeMotionEvent(dpy(display_), -1, x, y, CurrentTime);  // -1: the pointer's screen
  XSync(dpy(display_), False);
}

void XInput::button(bool down) {
  XTestFakeButtonEvent(dpy(display_), 1, down ? True : False, CurrentTime);
  XSync(dpy(display_), False);
}

void XInput::key(unsigned long keysym, std::initializer_list<unsigned long> held) {
  Display* d = dpy(display_);
  for (unsigned long k : held) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
  const KeyCode code = XKeysymToKeycode(d, keysym);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  // Released in reverse order, so the first key held is the last one let go.
  for (auto k = std::rbegin(held); k != std::rend(held); ++k)
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, *k), False, CurrentTime);
  XSync(d, False);
}

void XInput::wait(std::chrono::milliseconds time) {
  if (pause_)
    pause_(time);
  else
    std::this_thread::sleep_for(time);
}

}  // namespace test_support
