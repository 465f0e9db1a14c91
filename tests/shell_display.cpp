/*
 * Starts a private X server and session bus, runs programs against them, and finds, watches and
 * drives their windows over Xlib. Session::start goes first when the private server is wanted: it
 * puts both addresses into this process's environment, from which X opens its connection and
 * Process::spawn builds a child's environment. A child's pid then selects its windows through
 * _NET_WM_PID, and the window ids found feed the focus, property, geometry and pixel calls. Waits
 * poll against a steady-clock deadline and report a timeout through their result, while a server,
 * child or connection that cannot start throws std::runtime_error.
 */
#include "shell_display.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace shell_test {

namespace {

using Clock = std::chrono::steady_clock;

// The header stores the connection as void* and so needs no Xlib include; this cast restores the
// type.
Display* dpy(void* d) { return static_cast<Display*>(d); }

// Reads one line from `fd` within `timeout`.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    // A negative timeout makes poll wait forever, and the deadline can pass between the loop test
    // and the subtraction, so the wait is at least 1 ms. A timeout or an interrupting signal goes
    // back to the loop test.
    if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
    char c;
    // Reading a byte at a time leaves whatever follows the newline in the pipe.
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  // End of file, a read error and the timeout all end here with whatever has arrived;
  // Session::start takes an empty result as a failed start.
  return line;
}

// The child inherits `keep_fd` simply because nothing closes it: Session::start makes its pipes
// with pipe(), which sets no close-on-exec flag, and puts the descriptor's number in argv. With
// pipe2 and O_CLOEXEC the child would be told a number that is no longer open.
pid_t spawn_with_fd(const std::vector<std::string>& argv, int keep_fd, int close_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, close_fd);
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The copies made by dup2 do not carry O_CLOEXEC, so 1 and 2 stay open in the new program while
  // the original descriptor closes.
  posix_spawn_file_actions_adddup2(&actions, devnull, 1);
  posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  (void)keep_fd;
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(devnull);
  if (rc != 0) throw std::runtime_error(std::string("cannot start ") + argv[0]);
  return pid;
}

// Asks with SIGTERM, then polls 50 times at 20 ms, about one second, before using SIGKILL. Both
// ways out go through waitpid, so the child is reaped and leaves no zombie.
void stop(pid_t pid) {
  // A pid of -1 marks a server that was not started; kill(-1) would signal every process this user
  // may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

// ---- Session

std::unique_ptr<Session> Session::start(int width, int height) {
  std::unique_ptr<Session> s(new Session);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  // The pid is stored in the session at once, so a throw further down destroys `s` and stops what
  // already runs.
  s->xvfb_ = spawn_with_fd(
      {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
       std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"},
      fds[1], fds[0]);
  // This process must drop its own write end, or read_line would see no end of file when the
  // server dies early and would wait out the full 20 seconds.
  close(fds[1]);
  std::string number = read_line(fds[0], std::chrono::seconds(20));
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  // The server writes only the number, so "99" becomes the display name ":99".
  s->display_ = ":" + number;

  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  s->dbus_ = spawn_with_fd(
      {"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])}, fds[1],
      fds[0]);
  close(fds[1]);
  s->bus_ = read_line(fds[0], std::chrono::seconds(20));
  close(fds[0]);
  if (s->bus_.empty()) throw std::runtime_error("dbus-daemon did not start");

  // These changes are process-wide: X connections opened and children spawned from here on see
  // them. They stay set after the session ends.
  setenv("DISPLAY", s->display_.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", s->bus_.c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  return s;
}

Session::~Session() {
  stop(dbus_);
  stop(xvfb_);
}

// ---- Process

std::unique_ptr<Process> Process::spawn(const std::vector<std::string>& argv,
                                        const std::map<std::string, std::string>& env,
                                        const std::filesystem::path& log) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    // Splitting at the first '=' keeps later ones in the value: "A=b=c" gives the key "A" and the
    // value "b=c".
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty())
      all.erase(k);
    else
      all[k] = v;
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : all) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once env_text is complete, because a growing vector would move its
  // strings and leave them dangling. All of this is built before the fork, since allocating memory
  // in the child is not async-signal-safe.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::string out = log.empty() ? "/dev/null" : log.string();

  // fork and exec rather than posix_spawn, for the parent-death signal. Between the two the
  // child makes only async-signal-safe calls; what fails there it writes to `report` as errno,
  // and the pipe's end of file (closed on exec) tells the parent that the program runs.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(errno));
  // No signal handler of this process runs in the child: all signals are held over the fork,
  // and the child sets every handled one back to its default before it lets them through.
  sigset_t all_signals, mask;
  sigfillset(&all_signals);
  pthread_sigmask(SIG_SETMASK, &all_signals, &mask);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    auto fail = [&] {
      int e = errno;
      (void)!write(report[1], &e, sizeof e);
      _exit(127);
    };
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction sa;
      if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_IGN && sa.sa_handler != SIG_DFL) {
        sa.sa_handler = SIG_DFL;
        sa.sa_flags = 0;
        sigaction(sig, &sa, nullptr);
      }
    }
    // The signal mask survives execve, so without this the program would start with all signals
    // blocked.
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    // The setting survives execve. A parent that died before this call triggers no signal, which
    // is why the getppid test has to come after it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    if (getppid() != parent) _exit(127);  // the parent was already gone
    // O_APPEND keeps what the log already holds, so several processes can write to one file in
    // turn.
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) fail();
    // If standard output was closed here, open can return 1 itself; closing it then would lose the
    // log.
    if (fd != 1) {
      if (dup2(fd, 1) < 0) fail();
      close(fd);
    }
    if (dup2(1, 2) < 0) fail();
    execve(args[0], args.data(), envp.data());
    fail();
  }
  // Saved at once, because the calls that follow may change errno.
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  // The read below reaches end of file only when no write end is left, so this process closes its
  // own first.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(fork_error));
  }
  int child_error = 0;
  ssize_t n;
  while ((n = read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  // Zero bytes means that execve succeeded and closed the pipe. Any data is the child's errno;
  // that child is exiting with 127 and is reaped here, as no Process will own it.
  if (n > 0) {
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(child_error));
  }
  std::unique_ptr<Process> p(new Process);
  p->pid_ = pid;
  return p;
}

std::unique_ptr<Process> Process::adopt(pid_t pid) {
  std::unique_ptr<Process> p(new Process);
  p->pid_ = pid;
  return p;
}

Process::~Process() {
  // Once status_ is set the child has been reaped and its pid may belong to another process, so it
  // must not be signalled.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// The first call that sees the end reaps the child and keeps the result, which later calls return
// without asking the system again. The check comes before the deadline test, so a timeout of 0
// still looks once.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = Clock::now() + timeout;
  do {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // A normal exit gives its own code; a child ended by SIGKILL (9) gives 128 + 9 = 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < deadline);
  return std::nullopt;
}

// Goes through wait(), so it may reap the child and record its status.
bool Process::running() { return !wait(std::chrono::milliseconds(0)); }

void Process::signal(int sig) {
  if (!status_) kill(pid_, sig);
}

// The number is read from after the six characters of "VmRSS:"; strtoull skips the blanks and
// stops at the unit, so "VmRSS:   5120 kB" gives 5120.
std::uint64_t rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The command name stands in parentheses and may itself hold spaces or ')', so the search is
    // for the last one. The state and the parent's pid follow it.
    auto close = stat.rfind(')');
    // A process that ended after the directory was listed leaves an empty line and is skipped.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  // Passes repeat until one adds nothing, because a child can have a lower pid than its parent.
  // With root 10, 30 under 10 and 20 under 30, the first pass adds 30, the second 20, and the
  // third ends the loop. The root itself is not in the result.
  std::vector<pid_t> out;
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [p, pp] : parent) {
      bool mine = pp == root || std::find(out.begin(), out.end(), pp) != out.end();
      if (mine && std::find(out.begin(), out.end(), p) == out.end()) {
        out.push_back(p);
        grew = true;
      }
    }
  }
  return out;
}

// ---- Image

std::uint32_t Image::pixel(int x, int y) const {
  // Outside the image the result is 0, the same value as a black pixel.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  // Rows follow each other without padding: in an image 4 wide, (1, 2) starts at byte (2 * 4 + 1)
  // * 3 = 27.
  const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

bool Image::save_png(const std::filesystem::path& path) const {
  if (width <= 0 || height <= 0) return false;
  std::error_code ec;
  // An error here is not reported by itself; if the directory is missing, the save below fails and
  // returns false.
  std::filesystem::create_directories(path.parent_path(), ec);
  // The pixbuf borrows the bytes of `rgb` without copying or freeing them, so it must be released
  // before the image changes or goes away.
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height,
                                           width * 3, nullptr, nullptr);
  bool ok = gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return ok;
}

// ---- X

X::X() {
  // A window that went away between a look-up and a request is not the test's failure.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // A null name makes Xlib read DISPLAY, so the session has to be started before this.
  display_ = XOpenDisplay(nullptr);
  if (!display_) throw std::runtime_error("cannot open the X display");
}

X::~X() { XCloseDisplay(dpy(display_)); }

namespace {

// The property `name` of `w` as the bytes of its items when it is of `type` (a 32-bit item is a
// long in Xlib's copy); empty when the window has no such property or it is of another type.
std::string property(Display* d, Window w, const char* name, Atom type) {
  std::string out;
  // With True the atom is looked up but not created; None means no client has ever used the name,
  // so no window can have the property.
  Atom atom = XInternAtom(d, name, True), actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (atom != None &&
      XGetWindowProperty(d, w, atom, 0, 1024, False, type, &actual, &format, &n, &after, &data) ==
          Success &&
      data != nullptr) {
    // Xlib hands out 32-bit items as longs, so where a long has 8 bytes, two items make 16. The
    // request covers 1024 units of 32 bits, and anything beyond is cut off.
    if (actual == type) out.assign(reinterpret_cast<char*>(data), format == 32 ? n * sizeof(long) : n);
    XFree(data);
  }
  return out;
}

// The first 32-bit item of a property read by property(); nullopt when it has none.
std::optional<long> first_long(const std::string& bytes) {
  if (bytes.size() < sizeof(long)) return std::nullopt;
  long value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

std::optional<long> window_pid(Display* d, Window w) {
  return first_long(property(d, w, "_NET_WM_PID", XA_CARDINAL));
}

// Whether the window says what kind of window it is (_NET_WM_WINDOW_TYPE), as every window of
// the application does; the status-bar icon's fallback plug window, which GTK also names after
// the application, does not.
bool has_window_type(Display* d, Window w) {
  return !property(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM).empty();
}

// Lists only direct children of the root, from the bottom of the stack to the top; a window that a
// window manager has put inside a frame would not be among them.
std::vector<Window> toplevels(Display* d) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) {
    out.assign(children, children + n);
    if (children) XFree(children);
  }
  return out;
}

}  // namespace

// The name must match exactly, and the lowest matching window in the stack wins. Map state is not
// looked at, so a window found here may not be on the screen yet; wait_viewable covers that.
unsigned long X::find_window(pid_t pid, const std::string& name) {
  Display* d = dpy(display_);
  for (Window w : toplevels(d)) {
    auto p = window_pid(d, w);
    if (!p || *p != pid || !has_window_type(d, w)) continue;
    char* wm_name = nullptr;
    bool match = XFetchName(d, w, &wm_name) && wm_name && name == wm_name;
    if (wm_name) XFree(wm_name);
    if (match) return w;
  }
  return 0;
}

unsigned long X::wait_for_window(pid_t pid, const std::string& name, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  do {
    if (auto w = find_window(pid, name)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < deadline);
  return 0;
}

std::vector<unsigned long> X::mapped_windows(pid_t pid) {
  Display* d = dpy(display_);
  std::vector<unsigned long> out;
  for (Window w : toplevels(d)) {
    auto p = window_pid(d, w);
    // There is no window type test here, unlike in find_window, so a viewable window without a
    // type is included.
    if (p && *p == pid && is_viewable(w)) out.push_back(w);
  }
  return out;
}

bool X::is_viewable(unsigned long window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy(display_), window, &a)) return false;
  // A mapped window inside an unmapped parent counts as not viewable. So does a destroyed one,
  // which lets wait_viewable with `viewable` false succeed when the window is gone.
  return a.map_state == IsViewable;
}

bool X::wait_viewable(unsigned long window, bool viewable, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  do {
    if (is_viewable(window) == viewable) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < deadline);
  return false;
}

void X::request_close(unsigned long window) {
  Display* d = dpy(display_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  // The program decides what to do with it, so a caller has to wait for the effect.
  XSendEvent(d, window, False, NoEventMask, &e);
  // XSendEvent only queues the request; without the flush it could sit in the buffer while the
  // caller waits.
  XFlush(d);
}

unsigned long X::focused_toplevel() {
  Display* d = dpy(display_);
  Window focus;
  int revert;
  XGetInputFocus(d, &focus, &revert);
  // None and PointerRoot are special values, not windows, and cannot be looked up in the tree.
  if (focus == None || focus == PointerRoot) return 0;
  Window root = DefaultRootWindow(d);
  for (;;) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned n;
    if (!XQueryTree(d, focus, &root_return, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    // Climbs until the parent is the root. A focus on the root itself has no parent and returns
    // the root.
    if (parent == root || parent == None) return focus;
    focus = parent;
  }
}

std::string X::startup_id(unsigned long window) {
  Display* d = dpy(display_);
  XSync(d, False);
  Window holder = window;
  // A window without a client leader is asked for the property itself.
  if (auto leader = first_long(property(d, window, "WM_CLIENT_LEADER", XA_WINDOW)))
    holder = static_cast<Window>(*leader);
  // The type atom is created if needed, because a None type would mean "any type" to
  // XGetWindowProperty.
  return property(d, holder, "_NET_STARTUP_ID", XInternAtom(d, "UTF8_STRING", False));
}

X::WmClass X::wm_class(unsigned long window) {
  // Two strings, each ended by a NUL: the instance's name, then the class's.
  const std::string bytes = property(dpy(display_), window, "WM_CLASS", XA_STRING);
  WmClass out;
  // For "app\0App\0" the first NUL is at 3, so the instance is "app" and the name "App". An empty
  // property finds no NUL and leaves both empty.
  const auto end = bytes.find('\0');
  out.instance = bytes.substr(0, end);
  if (end != std::string::npos) {
    const std::string rest = bytes.substr(end + 1);
    out.name = rest.substr(0, rest.find('\0'));
  }
  return out;
}

std::string X::application_id(unsigned long window) {
  Display* d = dpy(display_);
  return property(d, window, "_GTK_APPLICATION_ID", XInternAtom(d, "UTF8_STRING", False));
}

bool X::geometry(unsigned long window, int& x, int& y, int& width, int& height) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy(display_), window, &a)) return false;
  Window child;
  // The attributes give a position relative to the parent, so the window's origin is translated to
  // root coordinates instead. On failure the four outputs are left as they were.
  XTranslateCoordinates(dpy(display_), window, DefaultRootWindow(dpy(display_)), 0, 0, &x, &y, &child);
  width = a.width;
  height = a.height;
  return true;
}

Image X::capture(unsigned long window) {
  Display* d = dpy(display_);
  Image img;
  XWindowAttributes a;
  // XGetImage fails on a window that is not viewable. Every failure here returns an image of size
  // 0, which save_png refuses.
  if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable) return img;
  XImage* xi = XGetImage(d, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!xi) return img;
  img.width = a.width;
  img.height = a.height;
  img.rgb.resize(static_cast<std::size_t>(a.width) * a.height * 3);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      unsigned long px = XGetPixel(xi, x, y);
      std::uint8_t* p = &img.rgb[(static_cast<std::size_t>(y) * a.width + x) * 3];
      // The shifts rely on 8 bits per channel with red on top, as on the 24-bit screen
      // Session::start asks for: 0x3366CC gives 0x33, 0x66 and 0xCC.
      p[0] = static_cast<std::uint8_t>((px & xi->red_mask) >> 16);
      p[1] = static_cast<std::uint8_t>((px & xi->green_mask) >> 8);
      p[2] = static_cast<std::uint8_t>(px & xi->blue_mask);
    }
  XDestroyImage(xi);
  return img;
}

Image X::capture_screen() { return capture(DefaultRootWindow(dpy(display_))); }

namespace {

// Waits until the pixel at (x, y) of the window is one that `done` accepts.
template <typename F>
bool wait_for_pixel(Display* d, unsigned long window, int x, int y, F done,
                    std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  do {
    XImage* xi = XGetImage(d, window, x, y, 1, 1, AllPlanes, ZPixmap);
    // No image, as when the window is not viewable yet, counts as "not yet": `done` is not asked,
    // so wait_pixel_not does not succeed on an unreadable pixel.
    if (xi) {
      unsigned long px = XGetPixel(xi, 0, 0);
      // The masks drop bits above the colour, so the value compares with 0xRRGGBB; an expected
      // colour with a nonzero top byte would never be equal.
      std::uint32_t got = static_cast<std::uint32_t>(
          ((px & xi->red_mask) >> 16) << 16 | ((px & xi->green_mask) >> 8) << 8 | (px & xi->blue_mask));
      XDestroyImage(xi);
      if (done(got)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (Clock::now() < deadline);
  return false;
}

}  // namespace

bool X::wait_pixel(unsigned long window, int x, int y, std::uint32_t rgb,
                   std::chrono::milliseconds timeout) {
  return wait_for_pixel(
      dpy(display_), window, x, y, [rgb](std::uint32_t got) { return got == rgb; }, timeout);
}

bool X::wait_pixel_not(unsigned long window, int x, int y, std::uint32_t rgb,
                       std::chrono::milliseconds timeout) {
  return wait_for_pixel(
      dpy(display_), window, x, y, [rgb](std::uint32_t got) { return got != rgb; }, timeout);
}

}  // namespace shell_test
