// Real input for the end-to-end tests, through the XTest extension on a connection of its own to
// $DISPLAY: the pointer moved, clicked and dragged at points of the screen, keys pressed and text
// typed, each followed by a pause in which the program under test takes it in.
//
//   test_support::XInput input;
//   ASSERT_TRUE(input.ok());
//   input.click(wx + 35, wy + 682);   // a point of the screen
//   input.type("Point hebdo 26");
//
// A test whose own process draws the window gives a pause that keeps its loop running
// (XInput input(shell_test::pump_for)); the default pause sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace test_support {

class XInput {
 public:
  using Pause = std::function<void(std::chrono::milliseconds)>;

  explicit XInput(Pause pause = {});
  ~XInput();
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;

  bool ok() const { return display_ != nullptr; }

  // The point (x, y) of `window` on the screen.
  std::optional<std::pair<int, int>> on_screen(unsigned long window, int x, int y);

  // A left click at (x, y) of the screen.
  void click(int x, int y);
  // Presses the first button at (x, y) of the screen, moves the pointer by (dx, dy) in ten steps
  // and releases it there.
  void drag(int x, int y, int dx, int dy);
  // Letters, digits and spaces, as typed on the keyboard (Shift held for capitals).
  void type(std::string_view text);
  // The key of `keysym` (an XK_ value) pressed and released with the keys of `held` down, as
  // with Ctrl + F.
  void press(unsigned long keysym, std::initializer_list<unsigned long> held = {});

 private:
  void move(int x, int y);
  void button(bool down);
  void key(unsigned long keysym, std::initializer_list<unsigned long> held);
  void wait(std::chrono::milliseconds time);

  void* display_ = nullptr;  // Display*
  Pause pause_;
};

}  // namespace test_support
