// The desktop integration as the user's desktop meets it: `cmake --install` of this build into a
// prefix of its own (whose name holds a space and an apostrophe), once straight and once staged
// under DESTDIR and then moved into place as a package manager does; the entry and the software
// centre's metadata pass their validators; gtk-launch starts the installed program from the entry
// found through XDG_DATA_DIRS, and its window carries WM_CLASS = StartupWMClass and the
// application id that names the entry's file, which is also its app id on Wayland (weston).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "base/rt/eventually.h"
#include "shell_display.h"
#include "support/files.h"
#include "support/program.h"
#include "support/weston.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kEntryId = "com.morvelin.desktop";

[[maybe_unused]] auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new test_support::ProgramSession);

using test_support::read_text;

fs::path artifact(const std::string& name) {
  fs::path dir = fs::path(LORVEK_SOURCE_DIR) / "build" / "artifacts" / "desktop";
  fs::create_directories(dir);
  return dir / name;
}

// A tool's exit status and output (standard output and error together).
struct Outcome {
  std::optional<int> status;
  std::string output;
};

Outcome run(const fs::path& folder, const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& env = {}) {
  static int count = 0;
  const fs::path log = folder / ("run-" + std::to_string(++count) + ".log");
  auto process = shell_test::Process::spawn(argv, env, log);
  Outcome r{process->wait(300s), {}};
  r.output = read_text(log);
  return r;
}

// Where the entry sends its user, as a launcher reads it.
struct Entry {
  std::vector<std::string> exec;
  std::string startup_wm_class;
};

Entry read_entry(const fs::path& path) {
  Entry entry;
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      for (gchar** a = argv; *a; ++a) entry.exec.emplace_back(*a);
      g_strfreev(argv);
    }
    g_free(exec);
    gchar* wm_class = g_key_file_get_string(file, "Desktop Entry", "StartupWMClass", nullptr);
    if (wm_class) entry.startup_wm_class = wm_class;
    g_free(wm_class);
  }
  g_key_file_free(file);
  return entry;
}

// Installs this build into `prefix`, staged under `destdir` when one is given; the output.
Outcome install(const fs::path& folder, const fs::path& prefix, const fs::path& destdir = {}) {
  return run(folder, {LORVEK_CMAKE, "--install", LORVEK_BINARY_DIR, "--prefix", prefix.string()},
             {{"DESTDIR", destdir.string()}});
}

// The installed program, started by a launcher: it is not this process's child, but becomes one
// when the launcher ends (this process is a subreaper), and is killed with the object.
// Waits until a descendant of this process runs `executable`; it is this process's child, as
// the test is a subreaper.
std::unique_ptr<shell_test::Process> find_launched(const fs::path& executable,
                                                   std::chrono::milliseconds limit) {
  const fs::path target = fs::canonical(executable);
  pid_t found = 0;
  base::rt::eventually(
      [&] {
        for (pid_t p : shell_test::descendants(::getpid())) {
          std::error_code ec;
          if (fs::read_symlink("/proc/" + std::to_string(p) + "/exe", ec) == target) found = p;
        }
        if (found == 0) std::this_thread::sleep_for(20ms);  // a look through /proc is not free
        return found != 0;
      },
      limit);
  if (found == 0) return nullptr;
  return shell_test::Process::adopt(found);
}

// SIGTERM, as the session sends it; the exit status, or nullopt if it did not end in time.
std::optional<int> stop(shell_test::Process& program, std::chrono::milliseconds limit) {
  program.signal(SIGTERM);
  return program.wait(limit);
}

class DesktopEntry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  // The prefix's name, as a user's folder may be named.
  fs::path prefix() const { return root_.path() / "prefix d'essai"; }
  fs::path entry_file() const {
    return prefix() / "share" / "applications" / (std::string(kEntryId) + ".desktop");
  }

  // Installs into prefix(), straight or staged under DESTDIR and moved into place.
  void install_into_prefix(bool staged) {
    if (!staged) {
      Outcome r = install(root_.path(), prefix());
      ASSERT_EQ(r.status, 0) << r.output;
      return;
    }
    const fs::path stage = root_.path() / "stage";
    Outcome r = install(root_.path(), prefix(), stage);
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_FALSE(fs::exists(prefix())) << "the staged install wrote outside DESTDIR";
    fs::rename(stage / prefix().relative_path(), prefix());
  }

  // The program started through the installed entry by gtk-launch, which looks it up in the data
  // folders as the applications menu does, with `env` on top of the program's own home.
  std::unique_ptr<shell_test::Process> launch(test_support::Program& launcher,
                                              const std::map<std::string, std::string>& env = {}) {
    launcher.set_env("XDG_DATA_DIRS", (prefix() / "share").string() + ":/usr/share");
    for (const auto& [name, value] : env) launcher.set_env(name, value);
    // By the file's name: gtk-launch adds ".desktop" only to a name that does not already end so,
    // as this id does.
    auto& process = launcher.start({std::string(kEntryId) + ".desktop"});
    EXPECT_EQ(process.wait(60s), 0) << launcher.log_text();
    return find_launched(prefix() / "bin" / "morvelin-desktop", 30s);
  }

  test_support::TempFolder root_{(fs::temp_directory_path() / "desktop-entry-XXXXXX").string()};
};

TEST_F(DesktopEntry, the_installed_entry_validates_and_starts_the_program_whose_window_it_claims) {
  struct Case {
    const char* name;
    bool staged;
  };
  for (const Case& c : {Case{"straight", false}, Case{"staged under DESTDIR", true}}) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(prefix(), ec);
    install_into_prefix(c.staged);
    if (HasFatalFailure()) return;

    // The entry names the prefix's link, never the configured prefix nor the staging folder.
    Entry entry = read_entry(entry_file());
    EXPECT_EQ(entry.exec, std::vector<std::string>{(prefix() / "bin" / "morvelin-desktop").string()});
    EXPECT_EQ(entry.startup_wm_class, kEntryId);

    // No error, warning or hint (a hint is how two main categories show).
    Outcome entry_check = run(root_.path(), {"/usr/bin/desktop-file-validate", entry_file().string()});
    EXPECT_EQ(entry_check.status, 0);
    EXPECT_EQ(entry_check.output, "");
    const fs::path metainfo = prefix() / "share" / "metainfo" /
                              (std::string(kEntryId) + ".metainfo.xml");
    Outcome metainfo_check =
        run(root_.path(), {"/usr/bin/appstreamcli", "validate", "--no-net", metainfo.string()});
    EXPECT_EQ(metainfo_check.status, 0) << metainfo_check.output;
    // The metadata and the entry it launches, as a software centre reads the installed tree.
    Outcome tree_check =
        run(root_.path(), {"/usr/bin/appstreamcli", "validate-tree", "--no-net", prefix().string()});
    EXPECT_EQ(tree_check.status, 0) << tree_check.output;

    test_support::Program launcher("/usr/bin/gtk-launch", "desktop-entry-launch");
    std::unique_ptr<shell_test::Process> program = launch(launcher);
    ASSERT_TRUE(program) << "the entry started no installed program\n" << launcher.log_text();

    shell_test::X x;
    unsigned long win =
        x.wait_for_window(program->pid(), std::string(test_support::Program::kMainTitle), 60s);
    ASSERT_NE(win, 0u) << launcher.log_text();

    // The window shows the program's page: the title bar's bottom rule (--line) where the
    // layout puts it.
    const auto frame = test_support::Program::frame_of(x, win);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(x.wait_pixel(win, *frame + 600, *frame + 37, 0xdfe3ea, 60s)) << launcher.log_text();
    EXPECT_TRUE(x.capture(win).save_png(artifact(c.staged ? "launched-staged.png" : "launched.png")));

    // What a dock matches the window with, read once the window is painted: GTK sets the
    // application id apart from the name and type the window is found by.
    const shell_test::X::WmClass wm_class = x.wm_class(win);
    EXPECT_EQ(wm_class.name, entry.startup_wm_class);
    EXPECT_EQ(wm_class.instance, entry.startup_wm_class);
    EXPECT_EQ(x.application_id(win), kEntryId);

    EXPECT_EQ(stop(*program, 20s), 0) << launcher.log_text();
  }
}

// On Wayland the dock matches the toplevel's app id with the entry's file name. What the program
// sends its compositor is read from the client side of the protocol (WAYLAND_DEBUG).
TEST_F(DesktopEntry, on_wayland_the_window_s_app_id_names_the_entry) {
  install_into_prefix(false);
  if (HasFatalFailure()) return;

  test_support::Weston weston;
  ASSERT_TRUE(weston.up()) << weston.log_text();

  test_support::Program launcher("/usr/bin/gtk-launch", "desktop-entry-wayland");
  std::map<std::string, std::string> env = weston.client_env();
  env["WAYLAND_DEBUG"] = "client";
  std::unique_ptr<shell_test::Process> program = launch(launcher, env);
  ASSERT_TRUE(program) << launcher.log_text();

  // Lines such as: [1234.567]  -> xdg_toplevel@25.set_app_id("com.morvelin.desktop")
  const std::string request = ".set_app_id(\"";
  std::set<std::string> app_ids;
  base::rt::eventually(
      [&] {
        const std::string log = launcher.log_text();
        for (auto at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) {
          const auto begin = at + request.size();
          app_ids.insert(log.substr(begin, log.find('"', begin) - begin));
        }
        if (app_ids.empty()) std::this_thread::sleep_for(20ms);  // the log is long
        return !app_ids.empty();
      },
      60s);
  EXPECT_EQ(app_ids, std::set<std::string>{kEntryId});

  EXPECT_EQ(stop(*program, 20s), 0);
  EXPECT_TRUE(weston.stop(20s));
}

}  // namespace
