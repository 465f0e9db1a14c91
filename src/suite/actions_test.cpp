// The launcher's operations that need no account service: the minimum shell version, the
// installation and organisation files, the re-login limit and the question page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/rt/runtime.h"
#include "config/config.h"
#include "suite/data_files.h"
#include "suite/launcher.h"
#include "suite/testing_app.h"

namespace suite {
namespace {

using base::json::Json;
using namespace std::chrono_literals;

// Runs each configuration against 1.0.11. A malformed value, or one for another platform, asks for
// nothing. Order follows semantic versioning: 1.0.11-rc.1 ranks below 1.0.11, while 1.1.0-alpha
// ranks above it because the minor number decides before the pre-release tag.
TEST(MinimumShell, only_a_strictly_higher_semantic_version_asks_for_an_update) {
  const auto running = *base::semver::parse("1.0.11");
  struct Case {
    const char* config;
    bool update;
  };
  const Case cases[] = {
      {R"({})", false},
      {R"({"min_shell":{}})", false},
      {R"({"min_shell":"1.0.12"})", false},
      {R"({"min_shell":{"macos":1}})", false},
      {R"({"min_shell":{"macos":"1.0"}})", false},
      {R"({"min_shell":{"macos":"v1.0.12"}})", false},
      {R"({"min_shell":{"linux":"9.0.0"}})", false},
      {R"({"min_shell":{"macos":"1.0.11"}})", false},
      {R"({"min_shell":{"macos":"1.0.10"}})", false},
      {R"({"min_shell":{"macos":"1.0.11-rc.1"}})", false},
      {R"({"min_shell":{"macos":"1.0.11+build.7"}})", false},  // build metadata does not rank
      {R"({"min_shell":{"macos":"1.0.11-rc.1+x"}})", false},
      {R"({"min_shell":{"macos":"1.0.12"}})", true},
      {R"({"min_shell":{"macos":"1.0.12+x"}})", true},
      {R"({"min_shell":{"macos":"1.1.0-alpha"}})", true},
      {R"({"min_shell":{"macos":"2.0.0"}})", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell_update_needed(*base::json::parse_strict(c.config), running), c.update) << c.config;
}

// Gives each test its own temporary folder and a launcher whose lock is held for the whole test,
// so tests call its methods directly.
class LauncherOps : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ops-XXXXXX").string();
    // mkdtemp fills in the X's in place, hence the mutable string. It creates only the parent;
    // root_ itself does not exist yet, so connect can also be tested without a data folder.
    root_ = std::filesystem::path(::mkdtemp(pattern.data())) / "com.morvelin.desktop";
    app_.folder = root_;
  }
  void TearDown() override { std::filesystem::remove_all(root_.parent_path()); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Blocks until the coroutine has finished, so views into a test's local strings stay valid
    // throughout.
    return rt_.block_on(std::move(task));
  }
  Launcher& launcher() { return **guard_; }
  void write(std::string_view name, std::string_view text) {
    std::filesystem::create_directories(root_);
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the launcher reads it. Binary mode keeps line breaks as given.
    std::ofstream(root_ / name, std::ios::binary) << text;
  }

  std::filesystem::path root_;
  testing::FakeApp app_;
  // Initialised from app_, so it must be declared after it. Destruction runs in reverse, which
  // releases the lock while app_ still exists.
  std::optional<SharedLauncher::Guard> guard_ = app_.shared->try_lock();
  base::rt::Runtime rt_{{.worker_threads = 2}};
};

TEST_F(LauncherOps, connect_keeps_a_version_4_installation_in_any_form_and_replaces_the_rest) {
  const std::string v4 = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file; "<dir>": a folder in its place
    bool kept;
  };
  // The version 1 case differs from v4 in a single digit, the first of the third group (126f for
  // 426f): it parses as a UUID and is refused for its version alone.
  const Case cases[] = {
      {"hyphenated", v4, true},
      {"upper case", "67E55044-10B1-426F-9247-BB680E5FE0C8", true},
      {"32 hex digits", "67e5504410b1426f9247bb680e5fe0c8", true},
      {"braced", "{" + v4 + "}", true},
      {"urn", "urn:uuid:" + v4, true},
      {"missing", std::nullopt, false},
      {"version 1", "67e55044-10b1-126f-9247-bb680e5fe0c8", false},
      {"trailing line break", v4 + "\n", false},
      {"truncated", v4.substr(0, 20), false},
      {"empty", "", false},
      {"not a uuid", "installation", false},
      {"a folder", "<dir>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new launcher has no client; with the previous one, connect would return before looking at
    // the file.
    launcher() = Launcher{};
    std::filesystem::remove_all(root_);
    // The folder has a child, so the case also covers one that a plain remove would not delete.
    if (c.file && *c.file == "<dir>")
      std::filesystem::create_directories(root_ / "installation" / "inside");
    else if (c.file)
      write("installation", *c.file);

    EXPECT_EQ(launcher().connect(app_), std::nullopt);
    EXPECT_TRUE(launcher().portal);
    // The placeholder is not a UUID, so a file that is missing after connect fails the parse
    // below.
    const std::string now = read_data_file(root_ / "installation").value_or("<none>");
    if (c.kept) {
      EXPECT_EQ(now, *c.file);
    } else {
      auto id = base::uuid::Uuid::parse(now);
      ASSERT_TRUE(id) << now;
      EXPECT_EQ(id->version(), 4);
      EXPECT_EQ(now, id->to_string());  // 36 lower-case characters, no line break
      EXPECT_FALSE(std::filesystem::exists(root_ / "installation.tmp"));
    }
  }
}

TEST_F(LauncherOps, connect_reads_the_organisation_as_it_stands_and_only_once) {
  // The leading space and the line break show that nothing is trimmed.
  write("organization", " org-1\n");
  EXPECT_EQ(launcher().connect(app_), std::nullopt);
  EXPECT_EQ(launcher().active_org, " org-1\n");
  write("organization", "org-2");
  EXPECT_EQ(launcher().connect(app_), std::nullopt);  // a client exists: nothing is read
  EXPECT_EQ(launcher().active_org, " org-1\n");

  launcher() = Launcher{};
  std::filesystem::remove(root_ / "organization");
  // A folder under the file's name cannot be read as text, so connect carries on with an empty
  // organisation instead of failing.
  std::filesystem::create_directories(root_ / "organization");
  EXPECT_EQ(launcher().connect(app_), std::nullopt);
  EXPECT_EQ(launcher().active_org, "");

  // select rewrites it in place of the folder.
  const auto t = base::rt::Clock::Instant{} + 1h;
  // These two calls use up the minute's allowance at instant t. The third call below, at the same
  // instant, passes only because select cleared the histories.
  EXPECT_TRUE(launcher().allow_relogin("lorvek", t));
  EXPECT_TRUE(launcher().allow_relogin("lorvek", t));
  EXPECT_EQ(run(launcher().select(app_, "org-3")), std::nullopt);
  EXPECT_EQ(read_data_file(root_ / "organization"), "org-3");
  EXPECT_EQ(launcher().active_org, "org-3");
  EXPECT_TRUE(launcher().allow_relogin("lorvek", t));  // the histories were emptied
}

TEST_F(LauncherOps, connect_without_a_data_folder_is_local) {
  app_.folder = std::nullopt;
  EXPECT_EQ(launcher().connect(app_), "local");
  EXPECT_FALSE(launcher().portal);
}

// The purge comes first in select, so its failure must leave both the active organisation and the
// disk untouched.
TEST_F(LauncherOps, select_stops_at_a_failed_purge) {
  launcher().active_org = "org-1";
  app_.purge_code = "local";
  EXPECT_EQ(run(launcher().select(app_, "org-2")), "local");
  EXPECT_EQ(launcher().active_org, "org-1");
  EXPECT_FALSE(std::filesystem::exists(root_ / "organization"));
}

TEST_F(LauncherOps, at_most_two_automatic_relogins_in_any_minute) {
  const auto t0 = base::rt::Clock::Instant{} + 1h;
  struct Step {
    std::chrono::milliseconds at;
    bool allowed;
  };
  // A refused attempt is not recorded. At 60.5 s the attempt of 0 s has expired and only 10 s
  // counts, so it is allowed; had 20 s been recorded, it would be refused. At 65 s both 10 s and
  // 60.5 s count, so it is refused.
  const Step steps[] = {{0ms, true},  {10s, true}, {20s, false}, {60500ms, true},
                        {65s, false}, {70s, true}};  // at 70 s the instant of 10 s is exactly 60 s old
  for (const Step& s : steps)
    EXPECT_EQ(launcher().allow_relogin("lorvek", t0 + s.at), s.allowed) << s.at.count();
  EXPECT_TRUE(launcher().allow_relogin("notes", t0 + 70s));  // another product's own history
}

TEST(ConversationTarget, needs_a_question_and_stays_on_the_account_service) {
  EXPECT_FALSE(conversation_target(""));
  EXPECT_FALSE(conversation_target("   \t"));
  // The surrounding spaces are dropped, while those between words become plus signs and the
  // question mark is percent-encoded in the query.
  auto target = conversation_target("  where is my invoice? ");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->first, &registry::account());
  EXPECT_EQ(target->second.pathname(), "/new");
  EXPECT_EQ(target->second.query(), "q=where+is+my+invoice%3F");
}

TEST_F(LauncherOps, actions_refused_before_any_request) {
  struct Case {
    std::string action;
    std::string value;
    std::string code;
  };
  // Each case passes through connect first, which succeeds here, so the codes come from the
  // dispatch itself. An unknown action falls through to its last return.
  const Case cases[] = {
      {"open", "nope", "invalid_request"},    {"quick", "", "invalid_request"},
      {"select", "org-1", "invalid_request"},  // no profile
      {"compose", "  ", "invalid_request"},   {"", "", "invalid_request"},
      {"cancel", "", "invalid_request"},  // the dispatcher's own
      {"login", "", "login_required"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run(launcher().action(app_, c.action, c.value)), c.code) << c.action;

  // With a profile set, login changes from login_required to invalid_request, and select has a
  // membership to compare with.
  launcher().profile = Profile{User{std::nullopt, "a@b", "s"}, {Organization{"Org-1", "X", {}, {}}}};
  EXPECT_EQ(run(launcher().action(app_, "login", "")), "invalid_request");
  EXPECT_EQ(run(launcher().action(app_, "select", "org-1")), "invalid_request");  // byte for byte
  launcher().update_required = true;
  EXPECT_EQ(run(launcher().action(app_, "open", "lorvek")), "shell_update_required");
  // Org-1 is a member this time, so the refusal comes from the update flag, which is checked
  // before the membership.
  EXPECT_EQ(run(launcher().action(app_, "select", "Org-1")), "shell_update_required");
  EXPECT_TRUE(app_.opened.empty());
}

}  // namespace
}  // namespace suite
