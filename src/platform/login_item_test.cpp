/*
 * Checks the entry's text with pure string cases, then the file handling against a temporary
 * config folder. The file tests change the process environment, which TempConfigHome puts back,
 * and share the module's flag, which outlives each test and can be changed only through toggle().
 * A test that needs a known flag must therefore bring it there itself.
 */
#include "platform/login_item.h"
#include "support/files.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace platform::login_item {
namespace {

namespace fs = std::filesystem;

std::string executable() { return fs::read_symlink("/proc/self/exe").string(); }

using test_support::read_text;

// A private XDG_CONFIG_HOME for one test, and the previous environment back afterwards.
class TempConfigHome {
 public:
  TempConfigHome() {
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/login-item-XXXXXX";
    dir_ = mkdtemp(pattern);
    save("XDG_CONFIG_HOME");
    save("HOME");
    // The "config" folder does not exist yet, so the first toggle has to create it along with
    // "autostart".
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  ~TempConfigHome() {
    // A variable that was unset is removed again, not set to empty.
    for (auto& [name, value] : saved_)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    fs::remove_all(dir_);
  }
  fs::path entry() const { return dir_ / "config" / "autostart" / "com.morvelin.desktop.desktop"; }
  const fs::path& dir() const { return dir_; }

 private:
  void save(const char* name) {
    const char* v = std::getenv(name);
    // Copied into a string, because the setenv calls that follow may invalidate getenv's pointer.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LoginItem, exec_quotes_the_program_path_and_the_entry_reads_back_as_ours) {
  struct Case {
    std::string path;
    std::string exec;  // the Exec line as written in the file
  } cases[] = {
      {"/opt/morvelin/morvelin-desktop", "Exec=\"/opt/morvelin/morvelin-desktop\""},
      {"/home/a b/app", "Exec=\"/home/a b/app\""},
      {"/x/\"q\"/app", "Exec=\"/x/\\\\\"q\\\\\"/app\""},
      {"/x/$HOME/`id`", "Exec=\"/x/\\\\$HOME/\\\\`id\\\\`\""},
      {"/x/back\\slash", "Exec=\"/x/back\\\\\\\\slash\""},
      {"/x/100%/app", "Exec=\"/x/100%%/app\""},
      {"/x/é/app", "Exec=\"/x/é/app\""},
  };
  for (const auto& c : cases) {
    auto text = desktop_entry(c.path);
    ASSERT_TRUE(text) << c.path;
    // The newlines on both sides make this match the whole Exec line, not a part of it.
    EXPECT_NE(text->find("\n" + c.exec + "\n"), std::string::npos) << *text;
    EXPECT_TRUE(entry_is_ours(*text, c.path)) << c.path;
    // One extra character must be enough to fail: the program is compared whole, not as a prefix.
    EXPECT_FALSE(entry_is_ours(*text, c.path + "x")) << c.path;
  }
  EXPECT_FALSE(desktop_entry("/x/new\nline"));
  EXPECT_FALSE(desktop_entry("/x/tab\there"));
}

TEST(LoginItem, disabled_or_foreign_entries_read_as_off) {
  const std::string exe = "/opt/m/app";
  // Ends inside the [Desktop Entry] group, so lines appended to it belong there until another
  // header comes.
  const std::string head = "[Desktop Entry]\nType=Application\nName=M\n";
  struct Case {
    std::string text;
    bool on;
  } cases[] = {
      {head + "Exec=\"/opt/m/app\"\n", true},
      {head + "Exec=/opt/m/app --hidden\n", true},
      {"# comment\n\n" + head + "Exec = \"/opt/m/app\" \n", true},
      {head + "Exec=\"/opt/m/app\"\nHidden=true\n", false},
      {head + "Exec=\"/opt/m/app\"\nHidden=false\n", true},
      {head + "Exec=\"/opt/m/app\"\nX-GNOME-Autostart-enabled=false\n", false},
      {head + "Exec=\"/usr/bin/other\"\n", false},
      {head + "Exec=\"/opt/m/app\n", false},                  // no closing quote
      {"[Desktop Entry]\nName=M\nExec=/opt/m/app\n", false},  // no type
      {"[Other]\nType=Application\nExec=/opt/m/app\n", false},
      {head + "[Desktop Action x]\nExec=/opt/m/app\n", false},  // Exec of another group
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_is_ours(c.text, exe), c.on) << c.text;
}

TEST(LoginItem, a_toggle_writes_or_removes_the_entry_in_the_config_folder) {
  TempConfigHome home;
  // If the flag is on, this toggle takes the removing branch; the new folder holds no entry, so
  // query() then turns the flag off.
  if (cached()) toggle();  // whatever an earlier test of this process left
  ASSERT_FALSE(cached());

  toggle();
  EXPECT_TRUE(cached());
  EXPECT_TRUE(query());
  EXPECT_EQ(read_text(home.entry()), *desktop_entry(executable()));
  EXPECT_FALSE(fs::exists(home.entry().string() + ".tmp"));

  toggle();
  EXPECT_FALSE(cached());
  EXPECT_FALSE(fs::exists(home.entry()));

  // An entry of another program reads as off and is replaced when turned on.
  fs::create_directories(home.entry().parent_path());
  // The temporary stream closes at the end of this statement, so the text is on file before
  // query() reads it.
  std::ofstream(home.entry()) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n";
  EXPECT_FALSE(query());
  // The flag is still off from the previous toggle, so this one writes, and the rename replaces
  // the other program's file.
  toggle();
  EXPECT_TRUE(cached());
  EXPECT_EQ(read_text(home.entry()), *desktop_entry(executable()));
  // Leaves the flag off for tests that run later in this process.
  toggle();
}

TEST(LoginItem, the_config_folder_defaults_to_dot_config_and_without_a_home_a_toggle_changes_nothing) {
  TempConfigHome home;
  // HOME points into the temporary folder, so the fallback path is known and the real home is not
  // involved.
  setenv("HOME", home.dir().c_str(), 1);
  for (const char* value : {"", "relative/dir"}) {
    setenv("XDG_CONFIG_HOME", value, 1);
    EXPECT_EQ(entry_path(), home.dir() / ".config/autostart/com.morvelin.desktop.desktop");
  }
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  EXPECT_FALSE(entry_path());
  // Run alone, this is the first cached() call, and with no entry path it computes false.
  const bool before = cached();
  toggle();
  // toggle() returns before its query(), which would give false here, so even a flag that was on
  // stays on.
  EXPECT_EQ(cached(), before);
}

}  // namespace
}  // namespace platform::login_item
