/*
 * Runs weston in a fresh temporary folder that holds its log, its runtime folder and the
 * screenshots. The constructor fixes the socket name, starts the process and settles up_ once;
 * client_env() and screenshot() then hand out that same runtime folder and socket name.
 * screenshot() has an outside tool write an image file and unpacks it into RGB bytes. The
 * destructor ends the process before it deletes the folder.
 */
#include "support/weston.h"
#include "support/files.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/rt/eventually.h"

namespace test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The program `name` as found on PATH; empty when it is not there.
fs::path on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  // The first folder with an executable of that name wins; empty PATH entries are passed over, not
  // read as the current folder.
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return fs::path(dir) / name;
  return {};
}

}  // namespace

bool Weston::installed() {
  return !on_path("weston").empty() && !on_path("weston-screenshooter").empty();
}

Weston::Weston() {
  // Under /tmp itself, whatever TMPDIR says: the socket's path must stay short (108 bytes).
  char pattern[] = "/tmp/lorvek-weston-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::system_error(errno, std::generic_category(), pattern);
  dir_ = pattern;
  fs::create_directories(run_dir());
  fs::permissions(run_dir(), fs::perms::owner_all, fs::perm_options::replace);
  socket_ = "lorvek-wayland-" + std::to_string(::getpid());
  const fs::path weston = on_path("weston");
  // Returning here leaves process_ null and up_ false, so log_text() gives the reason and stop()
  // returns nullopt.
  if (weston.empty()) {
    std::ofstream(dir_ / "weston.log") << "weston is not on PATH\n";
    return;
  }
  process_ = shell_test::Process::spawn(
      {weston.string(), "--backend=headless-backend.so", "--socket=" + socket_, "--width=1280",
       "--height=800", "--idle-time=0", "--use-pixman", "--debug"},
      {{"XDG_RUNTIME_DIR", run_dir().string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
      dir_ / "weston.log");
  const fs::path socket = run_dir() / socket_;
  // The wait also ends when weston exits, so a failed start does not cost the full 30 s.
  base::rt::eventually([&] { return fs::exists(socket) || !process_->running(); }, 30s);
  up_ = fs::exists(socket) && process_->running();
}

Weston::~Weston() {
  process_.reset();  // killed if still running, before its folder goes
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string Weston::log_text() const { return read_text(dir_ / "weston.log"); }

std::map<std::string, std::string> Weston::client_env() const {
  return {{"XDG_RUNTIME_DIR", run_dir().string()},
          {"WAYLAND_DISPLAY", socket_},
          {"GDK_BACKEND", "wayland"},
          {"DISPLAY", ""}};
}

shell_test::Image Weston::screenshot() {
  const fs::path shots = dir_ / "shots";
  // The tool writes into its current folder, so emptying that folder first makes an image found
  // there the new one, not one from an earlier call.
  fs::remove_all(shots);
  fs::create_directories(shots);
  const std::string command = "cd '" + shots.string() + "' && XDG_RUNTIME_DIR='" + run_dir().string() +
                              "' WAYLAND_DISPLAY='" + socket_ +
                              "' timeout 20 weston-screenshooter >/dev/null 2>&1";
  shell_test::Image image;
  if (std::system(command.c_str()) != 0) return image;
  for (const auto& entry : fs::directory_iterator(shots)) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(entry.path().c_str(), nullptr);
    if (pixbuf == nullptr) continue;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // Source rows lie stride bytes apart and may carry padding or an alpha channel, while the
    // result has three bytes per pixel and no gaps. In a shot 1280 wide, pixel (2, 1) is read from
    // stride + 2 * channels and stored from (1280 + 2) * 3 = 3846.
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        for (int c = 0; c < 3; ++c)
          image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3 + c] =
              pixels[y * stride + x * channels + c];
    g_object_unref(pixbuf);
    break;
  }
  return image;
}

std::optional<int> Weston::stop(std::chrono::milliseconds timeout) {
  if (!process_) return std::nullopt;
  process_->signal(SIGTERM);
  return process_->wait(timeout);
}

}  // namespace test_support
