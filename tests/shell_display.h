// What the shell's end-to-end tests and benchmark need around a real GTK program: a private X
// server (Xvfb) and session bus for the test program alone, child processes with their own
// environment, and a look at their windows through Xlib (map state, focus, close request,
// pixels, screenshots).
//
//   auto session = shell_test::Session::start();   // sets DISPLAY and DBUS_SESSION_BUS_ADDRESS
//   auto app = shell_test::Process::spawn({binary}, {{"HOME", home}});
//   shell_test::X x;
//   auto win = x.wait_for_window(app->pid(), "Morvelin", 20s);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell_test {

// A private Xvfb and dbus-daemon, stopped by the destructor. start() exports DISPLAY and
// DBUS_SESSION_BUS_ADDRESS in this process, so that children and this process's own GTK use
// them. Also sets NO_AT_BRIDGE=1 (no accessibility bus).
class Session {
 public:
  static std::unique_ptr<Session> start(int width = 1280, int height = 800);
  ~Session();
  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_; }

 private:
  Session() = default;
  pid_t xvfb_ = -1;
  pid_t dbus_ = -1;
  std::string display_;
  std::string bus_;
};

// A child process; killed (SIGKILL) by the destructor if still running, and by the system once
// the thread that started it ends, so that a test that dies leaves no child behind.
class Process {
 public:
  // Runs argv[0] (a path: PATH is not searched) with this process's environment plus `env` (an
  // empty value removes the variable); its standard output and error go to `log` (or /dev/null).
  static std::unique_ptr<Process> spawn(const std::vector<std::string>& argv,
                                        const std::map<std::string, std::string>& env = {},
                                        const std::filesystem::path& log = {});
  // A child that this process did not start itself (one handed to it as a subreaper, say),
  // waited for and ended as those it starts.
  static std::unique_ptr<Process> adopt(pid_t pid);
  ~Process();
  pid_t pid() const { return pid_; }
  // The exit status (or 128 + signal), or nullopt if it has not ended in `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();
  void signal(int sig);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Resident memory of a process in KiB (VmRSS), 0 if unknown.
std::uint64_t rss_kib(pid_t pid);
// The pids of all descendants of `pid`.
std::vector<pid_t> descendants(pid_t pid);

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;            // 3 bytes a pixel
  std::uint32_t pixel(int x, int y) const;  // 0xRRGGBB
  bool save_png(const std::filesystem::path& path) const;
};

// An Xlib connection to $DISPLAY.
class X {
 public:
  X();
  ~X();
  X(const X&) = delete;
  X& operator=(const X&) = delete;

  // The top-level window of `pid` named `name` (WM_NAME) that has a window type, or 0.
  unsigned long find_window(pid_t pid, const std::string& name);
  unsigned long wait_for_window(pid_t pid, const std::string& name, std::chrono::milliseconds timeout);
  // All top-level windows of `pid` that are mapped.
  std::vector<unsigned long> mapped_windows(pid_t pid);
  bool is_viewable(unsigned long window);
  // Waits until is_viewable(window) == viewable.
  bool wait_viewable(unsigned long window, bool viewable, std::chrono::milliseconds timeout);
  // Sends WM_DELETE_WINDOW, as a window manager's close button does.
  void request_close(unsigned long window);
  // The top-level window that has the input focus (the focus window or its top-level
  // ancestor).
  unsigned long focused_toplevel();
  // The startup identifier that the window's program was last activated with
  // (_NET_STARTUP_ID of its client leader); empty when none.
  std::string startup_id(unsigned long window);
  // The window's WM_CLASS: the instance's and the class's names, empty when it has none.
  struct WmClass {
    std::string instance, name;
  };
  WmClass wm_class(unsigned long window);
  // The application id that GTK gives the window (_GTK_APPLICATION_ID); empty when none.
  std::string application_id(unsigned long window);
  // The window's size and position on the screen.
  bool geometry(unsigned long window, int& x, int& y, int& width, int& height);
  Image capture(unsigned long window);
  Image capture_screen();
  // Waits until the pixel at (x, y) of the window is `rgb`.
  bool wait_pixel(unsigned long window, int x, int y, std::uint32_t rgb,
                  std::chrono::milliseconds timeout);
  // Waits until the pixel at (x, y) of the window is no longer `rgb`.
  bool wait_pixel_not(unsigned long window, int x, int y, std::uint32_t rgb,
                      std::chrono::milliseconds timeout);

 private:
  void* display_ = nullptr;  // Display*
};

}  // namespace shell_test
