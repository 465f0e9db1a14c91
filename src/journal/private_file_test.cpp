/*
 * Exercises the staged write, the staging-name rule and private-folder creation against a real
 * file system. The fixture gives its tests a scratch folder of their own, in which they plant
 * files, links or folders at the names the write will touch, then look at what remains on disk.
 * Failure cases check the untouched target or the reported error as well as the result, since a
 * write can stop at several steps.
 */
#include "journal/private_file.h"

#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/uuid/uuid.h"
#include "support/files.h"

namespace journal {
namespace {

namespace fs = std::filesystem;

using test_support::read_text;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file-type bits, so a regular file's 0100600 compares equal to 0600. Because
  // stat follows links, this gives the mode of what a link points to.
  return st.st_mode & 07777;
}

class PrivateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random name keeps runs that share the temporary folder from meeting each other's files.
    dir_ = fs::path(::testing::TempDir()) / ("private_file_test_" + base::uuid::Uuid::v4().to_string());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(PrivateFile, stages_through_the_name_with_its_extension_replaced) {
  // Only the last extension goes, so a.b.c becomes a.b.tmp. A trailing dot counts as an extension,
  // so "name." gives name.tmp with a single dot.
  const std::pair<const char*, const char*> cases[] = {
      {"/d/journal.json", "/d/journal.tmp"},
      {"/d/segment-00007.m4a", "/d/segment-00007.tmp"},
      {"/d/account.json", "/d/account.tmp"},
      {"/d/pending-logout", "/d/pending-logout.tmp"},
      {"/d/installation", "/d/installation.tmp"},
      {"/d/a.b.c", "/d/a.b.tmp"},
      {"/d/.hidden", "/d/.hidden.tmp"},
      {"/d/name.", "/d/name.tmp"},
      {"/d/x.tmp", "/d/x.tmp"},
  };
  for (const auto& [target, staged] : cases) EXPECT_EQ(staging_path(target), fs::path(staged)) << target;
}

TEST_F(PrivateFileTest, replaces_the_target_with_a_private_file) {
  const fs::path target = dir_ / "account.json";
  ASSERT_TRUE(write_private_atomic(target, std::string_view("{\"a\":1}")));
  EXPECT_EQ(read_text(target), "{\"a\":1}");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "account.tmp"));

  ASSERT_TRUE(write_private_atomic(target, std::string_view("")));  // zero bytes are fine
  EXPECT_EQ(fs::file_size(target), 0u);

  // A vector converts to the byte span, so this call takes that overload directly, without passing
  // through the text one.
  std::vector<std::uint8_t> big(3 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(write_private_atomic(dir_ / "pending-logout", big));
  EXPECT_EQ(fs::file_size(dir_ / "pending-logout"), big.size());
  EXPECT_EQ(mode_of(dir_ / "pending-logout"), 0600u);
}

TEST_F(PrivateFileTest, a_left_over_staging_file_gives_way_to_a_fresh_private_one) {
  const fs::path target = dir_ / "journal.json";
  { std::ofstream(dir_ / "journal.tmp") << "left over from a crash, longer than the new text"; }
  ::chmod((dir_ / "journal.tmp").c_str(), 0644);
  // The mode given to open applies only to a file it creates, so reusing the 0644 left-over would
  // fail the mode check below.
  ASSERT_TRUE(write_private_atomic(target, std::string_view("new")));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);

  // Something at the staging name that cannot be removed: the write fails, the target stays.
  fs::create_directories(dir_ / "journal.tmp" / "child");
  // unlink refuses a folder, and the exclusive open then finds the name taken, so the rename is
  // never reached.
  auto r = write_private_atomic(target, std::string_view("newer"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(read_text(target), "new");
}

TEST_F(PrivateFileTest, a_link_at_the_staging_name_is_never_followed) {
  const char* targets[] = {"journal.json", "account.json", "pending-logout", "segment-00007.m4a",
                           "installation"};
  for (const char* name : targets) {
    const fs::path target = dir_ / name;
    const fs::path victim = dir_ / (std::string("victim-of-") + name);
    const fs::path nowhere = dir_ / (std::string("made-by-") + name);
    { std::ofstream(victim) << "someone else's file"; }
    ::chmod(victim.c_str(), 0644);
    // A link to an existing file, then a dangling one that would create a file where it points.
    for (const fs::path& link_to : {victim, nowhere}) {
      // The second round needs this name free again: the first round's rename has moved the
      // staging file away, otherwise create_symlink would throw.
      fs::create_symlink(link_to, staging_path(target));
      ASSERT_TRUE(write_private_atomic(target, std::string_view("secret"))) << name;
      struct stat st {};
      // lstat examines the name itself, so a link renamed into place would show up here instead of
      // passing as the file behind it.
      ASSERT_EQ(::lstat(target.c_str(), &st), 0) << name;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
      EXPECT_EQ(read_text(target), "secret") << name;
      // symlink_status also sees a dangling link, which a plain exists on the path would report as
      // absent.
      EXPECT_FALSE(fs::exists(fs::symlink_status(staging_path(target)))) << name;
    }
    EXPECT_EQ(read_text(victim), "someone else's file") << name;
    EXPECT_EQ(mode_of(victim), 0644u) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere))) << name;
  }
}

TEST_F(PrivateFileTest, a_private_folder_is_never_set_through_a_link) {
  const fs::path real = dir_ / "elsewhere";
  fs::create_directories(real);
  ::chmod(real.c_str(), 0755);
  fs::create_directory_symlink(real, dir_ / "recordings");
  // The folder is opened with O_NOFOLLOW before its mode is set, so the call fails with the real
  // folder still at 0755.
  auto r = create_private_dir(dir_ / "recordings");
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(mode_of(real), 0755u);

  ::chmod(real.c_str(), 0755);
  ASSERT_TRUE(create_private_dir(real));  // the folder itself, and its missing children
  EXPECT_EQ(mode_of(real), 0700u);
  ASSERT_TRUE(create_private_dir(real / "a" / "b"));
  EXPECT_EQ(mode_of(real / "a" / "b"), 0700u);
}

TEST_F(PrivateFileTest, a_failed_rename_keeps_the_target_and_the_staging_file) {
  const fs::path target = dir_ / "organization";
  fs::create_directories(target / "child");  // renaming a file over a non-empty folder fails
  // Writing, flushing and closing all succeed here and only the rename fails, so organization.tmp
  // already holds the full text.
  auto r = write_private_atomic(target, std::string_view("org-1"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().os_error, 0);
  EXPECT_TRUE(fs::is_directory(target / "child"));
  EXPECT_EQ(read_text(dir_ / "organization.tmp"), "org-1");
}

TEST_F(PrivateFileTest, a_missing_folder_fails_before_anything_is_written) {
  auto r = write_private_atomic(dir_ / "absent" / "journal.json", std::string_view("x"));
  ASSERT_FALSE(r.has_value());
  // Removing the absent staging file is tolerated, so the error comes from creating it, and the
  // message names journal.tmp rather than the target.
  EXPECT_EQ(r.error().kind, IoErrorKind::NotFound);
  EXPECT_NE(r.error().message.find("journal.tmp"), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace journal
