// The pieces of start-up and exit that run() registers with the shell beside the set-up hook
// (app/setup.h): the navigation filter of the web view `main`, the single-instance callback,
// the window-event and run-event handlers, and the stop of an active recording before the
// process ends.
#pragma once

#include <string_view>

namespace shell {
class Application;
class Window;
struct WindowEvent;
struct RunEvent;
}  // namespace shell

namespace app {

struct Inner;

// Whether the web view `main` may navigate to `url`: only to the application's own origin (the
// shell's custom scheme with the host "localhost"). Port, path, query and fragment do not
// matter; anything else, an address without a scheme included, is refused.
bool main_navigation_allowed(std::string_view url);

// A second launch was handed over: un-minimise, show and focus the window `main`.
void on_second_launch(shell::Application& app);

// Every window's events: closing `main` hides it.
void on_window_event(shell::Application& app, shell::Window& window, shell::WindowEvent& event);

// An exit request that finds a recording stops it first and asks for the exit again.
void on_run_event(shell::Application& app, shell::RunEvent& event);

// Stops an active recording on the calling (main) thread; true when there was one.
bool stop_before_exit(Inner& inner);

}  // namespace app
