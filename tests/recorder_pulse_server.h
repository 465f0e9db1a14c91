// A private PulseAudio server for the capture's tests and benchmark, with players of tones.
//
// The server runs in a fresh folder of its own (runtime folder, home, configuration) with
// three null sinks, "speakers" (the default), "other" and "micfeed", and a source "mic" (the
// default) that remaps the monitor of "micfeed": a tone played into "micfeed" is what the
// microphone hears. This process, and what it starts, reach the server through PULSE_SERVER.
// With LORVEK_AUDIO_SERVER=pipewire in the environment the server is PipeWire's PulseAudio
// server instead (pipewire, wireplumber and pipewire-pulse, in the same private folder, with
// the same devices). Should the test die without ending it, the server goes with it.
//
//   PulseServer pa;
//   ASSERT_TRUE(pa.ok()) << pa.problem();
//   pa.play("speakers", 1000, 70);       // ffmpeg, in real time
//   pa.pactl("set-default-sink other");
#pragma once

#include <signal.h>
#include <sys/prctl.h>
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
    std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
    remember("PULSE_CLIENTCONFIG", (dir_ / "client.conf").string());
    const char* kind = std::getenv("LORVEK_AUDIO_SERVER");
    pipewire_ = kind != nullptr && std::string_view(kind) == "pipewire";
    if (pipewire_)
      start_pipewire();
    else
      start_pulseaudio();
  }

  // Which server runs: "PulseAudio" or "PipeWire".
  const char* server_name() const { return pipewire_ ? "PipeWire" : "PulseAudio"; }

  ~PulseServer() {
    for (pid_t p : players_) end(p);
    kill_server();
    for (pid_t p : helpers_) end(p);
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
    std::string text = std::string("the ") + server_name() + " server did not come up";
    for (const char* name : {"server.log", "pipewire.log", "wireplumber.log"}) {
      std::ifstream log(dir_ / name);
      if (log)
        text += std::string("; ") + name + ":\n" +
                std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    }
    return text;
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
              {}, {}));
  }

  // Ends the server at once (as a crash would).
  void kill_server() {
    if (server_ > 0) end(server_, SIGKILL);
    server_ = -1;
  }

 private:
  // The environment of a server: the private folders, and no session bus: each server of a
  // test run would claim the same names on the shared bus, and only the first would start.
  std::vector<std::string> server_env() const {
    return {"HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "home").string(),
            "XDG_STATE_HOME=" + (dir_ / "home" / "state").string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/lorvek-no-bus"};
  }

  // Waits, a tenth of a second at a time, for `done` for at most 20 s, as long as `process`
  // runs.
  template <class F>
  static bool wait_for(pid_t process, F done) {
    for (int i = 0; i < 200 && process > 0 && ::waitpid(process, nullptr, WNOHANG) == 0; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  void start_pulseaudio() {
    std::ofstream(dir_ / "server.pa")
        << "load-module module-native-protocol-unix auth-anonymous=1 socket="
        << (dir_ / "native").string() << "\n"
        << "load-module module-null-sink sink_name=speakers rate=48000\n"
        << "load-module module-null-sink sink_name=other rate=48000\n"
        << "load-module module-null-sink sink_name=micfeed rate=48000\n"
        << "load-module module-remap-source master=micfeed.monitor source_name=mic\n"
        << "set-default-sink speakers\n"
        << "set-default-source mic\n";
    remember("PULSE_SERVER", "unix:" + (dir_ / "native").string());
    server_ = spawn({"pulseaudio", "-n", "-F", (dir_ / "server.pa").string(), "--exit-idle-time=20",
                     "--daemonize=no", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                     "--log-target=file:" + (dir_ / "server.log").string()},
                    server_env(), {});
    ok_ = wait_for(server_, [&] { return pactl("info") == 0; });
  }

  // PipeWire, its session manager and its PulseAudio server; the devices are made through the
  // PulseAudio server's modules, as on PulseAudio. The session manager leaves out what needs a
  // bus or hardware (device reservation, the portal, Bluetooth, cameras, sound cards).
  void start_pipewire() {
    namespace fs = std::filesystem;
    const fs::path wp = dir_ / "home" / "wireplumber";
    fs::create_directories(wp / "main.lua.d");
    {
      std::ifstream in("/usr/share/wireplumber/wireplumber.conf");
      std::ofstream out(wp / "wireplumber.conf");
      for (std::string line; std::getline(in, line);)
        if (line.find("bluetooth.lua") == std::string::npos) out << line << "\n";
    }
    std::ofstream(wp / "main.lua.d" / "51-lorvek-test.lua")
        << "default_access.properties[\"enable-flatpak-portal\"] = false\n"
        << "alsa_monitor.enabled = false\n"
        << "libcamera_monitor.enabled = false\n"
        << "v4l2_monitor.enabled = false\n";
    remember("PULSE_SERVER", "unix:" + (dir_ / "run" / "pulse" / "native").string());

    const auto env = server_env();
    const pid_t core = spawn({"pipewire"}, env, dir_ / "pipewire.log");
    helpers_.push_back(core);
    if (!wait_for(core, [&] { return fs::exists(dir_ / "run" / "pipewire-0"); })) return;
    helpers_.push_back(spawn({"wireplumber"}, env, dir_ / "wireplumber.log"));
    server_ = spawn({"pipewire-pulse"}, env, dir_ / "server.log");
    if (!wait_for(server_, [&] { return pactl("info") == 0; })) return;
    for (const char* module :
         {"module-null-sink sink_name=speakers rate=48000",
          "module-null-sink sink_name=other rate=48000", "module-null-sink sink_name=micfeed rate=48000",
          "module-remap-source master=micfeed.monitor source_name=mic"})
      if (pactl(std::string("load-module ") + module) != 0) return;
    // The session manager takes the defaults up a moment later.
    ok_ = wait_for(server_, [&] {
      pactl("set-default-sink speakers");
      pactl("set-default-source mic");
      return pactl_output("get-default-sink") == "speakers" &&
             pactl_output("get-default-source") == "mic";
    });
  }

  static int& serial() {
    static int n = 0;
    return n;
  }

  void remember(const std::string& name, const std::string& value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Starts `argv` with this process's environment plus `extra`, its output to `log` (or
  // nowhere). The child ends with this thread, should the test die first.
  static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                     const std::filesystem::path& log) {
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
    const std::string out = log.empty() ? std::string("/dev/null") : log.string();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child: only calls that are safe after a fork.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in_fd >= 0) ::dup2(in_fd, 0);
    if (out_fd >= 0) {
      ::dup2(out_fd, 1);
      ::dup2(out_fd, 2);
    }
    ::execvpe(a[0], a.data(), en.data());
    ::_exit(127);
  }

  static void end(pid_t pid, int sig = SIGTERM) {
    if (pid <= 0) return;
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  std::filesystem::path dir_;
  pid_t server_ = -1;
  bool pipewire_ = false;
  bool ok_ = false;
  std::vector<pid_t> players_;
  std::vector<pid_t> helpers_;  // PipeWire and its session manager
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace recorder_tests
