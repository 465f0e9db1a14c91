// A private PulseAudio server for the capture's tests and benchmark, with players of tones.
//
// The server runs in a fresh folder of its own (runtime folder, home, configuration) with
// three null sinks, "speakers" (the default), "other" and "micfeed", and a source "mic" (the
// default) that remaps the monitor of "micfeed": a tone played into "micfeed" is what the
// microphone hears. This process, and what it starts, reach the server through PULSE_SERVER.
// Should the test die without ending it, the server leaves by itself 20 s after its last client.
//
//   PulseServer pa;
//   ASSERT_TRUE(pa.ok()) << pa.problem();
//   pa.play("speakers", 1000, 70);       // ffmpeg, in real time
//   pa.pactl("set-default-sink other");
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace recorder_tests {

class PulseServer {
 public:
  PulseServer() {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() /
           ("lorvek-pulse-" + std::to_string(::getpid()) + "-" + std::to_string(serial()++));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "home");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    std::ofstream(dir_ / "server.pa")
        << "load-module module-native-protocol-unix auth-anonymous=1 socket="
        << (dir_ / "native").string() << "\n"
        << "load-module module-null-sink sink_name=speakers rate=48000\n"
        << "load-module module-null-sink sink_name=other rate=48000\n"
        << "load-module module-null-sink sink_name=micfeed rate=48000\n"
        << "load-module module-remap-source master=micfeed.monitor source_name=mic\n"
        << "set-default-sink speakers\n"
        << "set-default-source mic\n";
    std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
    remember("PULSE_SERVER", "unix:" + (dir_ / "native").string());
    remember("PULSE_CLIENTCONFIG", (dir_ / "client.conf").string());

    server_ = spawn({"pulseaudio", "-n", "-F", (dir_ / "server.pa").string(), "--exit-idle-time=20",
                     "--daemonize=no", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                     "--log-target=file:" + (dir_ / "server.log").string()},
                    {"HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                     "XDG_CONFIG_HOME=" + (dir_ / "home").string(),
                     // Each server of a test run would claim the same name on the shared
                     // session bus; only the first would start. These servers need no bus.
                     "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/lorvek-no-bus"});
    for (int i = 0; i < 100 && server_ > 0; ++i) {
      if (pactl("info") == 0) {
        ok_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  ~PulseServer() {
    for (pid_t p : players_) end(p);
    kill_server();
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return ok_; }
  std::string problem() const {
    std::ifstream log(dir_ / "server.log");
    return "the PulseAudio server did not come up; its log:\n" +
           std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  }

  // Runs `pactl ARGS` against the server; its exit status.
  int pactl(const std::string& args) {
    return std::system(("pactl " + args + " >/dev/null 2>&1").c_str()) == 0 ? 0 : 1;
  }

  // What `pactl ARGS` prints, without its last line break; empty when it fails.
  std::string pactl_output(const std::string& args) {
    std::string out;
    if (FILE* p = ::popen(("pactl " + args + " 2>/dev/null").c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      if (::pclose(p) != 0) out.clear();
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Plays a sine of `hz` into `sink` for `seconds`, in real time.
  void play(const std::string& sink, int hz, int seconds) {
    players_.push_back(
        spawn({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
               "sine=frequency=" + std::to_string(hz) + ":sample_rate=48000", "-t",
               std::to_string(seconds), "-f", "pulse", "-device", sink, "lorvek-test-" + sink},
              {}));
  }

  // Ends the server at once (as a crash would).
  void kill_server() {
    if (server_ > 0) end(server_, SIGKILL);
    server_ = -1;
  }

 private:
  static int& serial() {
    static int n = 0;
    return n;
  }

  void remember(const std::string& name, const std::string& value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Starts `argv` with this process's environment plus `extra`.
  static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
    std::vector<std::string> env(extra);
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      bool replaced = false;
      for (const auto& x : extra)
        if (entry.substr(0, entry.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1))
          replaced = true;
      if (!replaced) env.emplace_back(entry);
    }
    std::vector<char*> a, en;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : env) en.push_back(const_cast<char*>(s.c_str()));
    en.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), en.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  static void end(pid_t pid, int sig = SIGTERM) {
    if (pid <= 0) return;
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  std::filesystem::path dir_;
  pid_t server_ = -1;
  bool ok_ = false;
  std::vector<pid_t> players_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace recorder_tests
