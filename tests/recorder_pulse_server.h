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
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell_display.h"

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
    for (auto& p : players_) end(p);
    kill_server();
    for (auto& p : helpers_) end(p);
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
    if (!spawn_error_.empty()) text += "; " + spawn_error_;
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

  // Ends the server at once (SIGKILL, as a crash would).
  void kill_server() { server_.reset(); }

 private:
  // The environment of a server: the private folders, and no session bus: each server of a
  // test run would claim the same names on the shared bus, and only the first would start.
  std::map<std::string, std::string> server_env() const {
    return {{"HOME", (dir_ / "home").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"XDG_CONFIG_HOME", (dir_ / "home").string()},
            {"XDG_STATE_HOME", (dir_ / "home" / "state").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lorvek-no-bus"}};
  }

  // Waits, a tenth of a second at a time, for `done` for at most 20 s, as long as `process`
  // runs. (Polled this slowly, as `done` runs pactl, so not with base::rt::eventually.) An
  // ended process is reaped here, and its Process then sends it no signal.
  template <class F>
  static bool wait_for(shell_test::Process* process, F done) {
    for (int i = 0; i < 200 && process != nullptr && process->running(); ++i) {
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
    ok_ = wait_for(server_.get(), [&] { return pactl("info") == 0; });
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
    helpers_.push_back(spawn({"pipewire"}, env, dir_ / "pipewire.log"));
    shell_test::Process* core = helpers_.back().get();
    if (!wait_for(core, [&] { return fs::exists(dir_ / "run" / "pipewire-0"); })) return;
    helpers_.push_back(spawn({"wireplumber"}, env, dir_ / "wireplumber.log"));
    server_ = spawn({"pipewire-pulse"}, env, dir_ / "server.log");
    if (!wait_for(server_.get(), [&] { return pactl("info") == 0; })) return;
    for (const char* module :
         {"module-null-sink sink_name=speakers rate=48000",
          "module-null-sink sink_name=other rate=48000", "module-null-sink sink_name=micfeed rate=48000",
          "module-remap-source master=micfeed.monitor source_name=mic"})
      if (pactl(std::string("load-module ") + module) != 0) return;
    // The session manager takes the defaults up a moment later.
    ok_ = wait_for(server_.get(), [&] {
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

  // Starts `argv` (argv[0] looked up on PATH) with this process's environment plus `extra`, its
  // output to `log` (or nowhere). The child ends with this thread, should the test die first.
  // Null when it cannot start; problem() then says why.
  std::unique_ptr<shell_test::Process> spawn(std::vector<std::string> argv,
                                             const std::map<std::string, std::string>& extra,
                                             const std::filesystem::path& log) {
    argv[0] = on_path(argv[0]);
    try {
      return shell_test::Process::spawn(argv, extra, log);
    } catch (const std::runtime_error& e) {
      spawn_error_ = e.what();
      return nullptr;
    }
  }

  // Where `name` lies on PATH (as execvp finds it), or `name` itself when nowhere.
  static std::string on_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
    for (;;) {
      const auto colon = dirs.find(':');
      const std::string_view dir = dirs.substr(0, colon);
      const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate.string();
      if (colon == std::string_view::npos) return name;
      dirs.remove_prefix(colon + 1);
    }
  }

  // Asks the process to end and waits for it; SIGKILL when it has not ended in 30 s.
  static void end(std::unique_ptr<shell_test::Process>& process) {
    if (!process) return;
    process->signal(SIGTERM);
    process->wait(std::chrono::seconds(30));
    process.reset();
  }

  std::filesystem::path dir_;
  std::unique_ptr<shell_test::Process> server_;
  bool pipewire_ = false;
  bool ok_ = false;
  std::string spawn_error_;
  std::vector<std::unique_ptr<shell_test::Process>> players_;
  std::vector<std::unique_ptr<shell_test::Process>> helpers_;  // PipeWire and its session manager
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace recorder_tests
