/*
 * Checks the credential store against a real Secret Service: absence, replacement, separation of
 * items, lookup by attributes and exact text. The program runs in two roles chosen in main:
 * normally it runs the tests inside a keyring session, and with `--no-service` it only makes the
 * checks that need the service to be unreachable. One test starts the second role as a child of
 * the first and judges it by its exit status.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/credential_store.h"
#include "support/keyring_session.h"

namespace {

TEST(KeyringStore, a_missing_item_reads_as_absent_and_deletes_as_done) {
  platform::KeyringStore store;
  // Clears whatever an earlier test left, so the reads below start from a known absence.
  ASSERT_TRUE(store.remove().has_value());
  // The result has two layers: the outer one says whether the store answered, the inner one
  // whether it held an item.
  auto got = store.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(store.remove().has_value());
}

TEST(KeyringStore, set_replaces_the_one_item_and_delete_removes_it) {
  platform::KeyringStore store;
  ASSERT_TRUE(store.set("first-token").has_value());
  ASSERT_TRUE(store.set("second-token").has_value());
  auto got = store.get();
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, "second-token");

  ASSERT_TRUE(store.remove().has_value());
  // Had the second set added an item beside the first, one could still turn up here.
  got = store.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
}

TEST(CredentialStore, items_are_kept_apart_by_service_and_account) {
  ASSERT_TRUE(platform::credential_set("com.morvelin.desktop.drive", "alice", "pw-a").has_value());
  ASSERT_TRUE(platform::credential_set("com.morvelin.desktop.drive", "bob", "pw-b").has_value());
  // This service name extends the one above by ".account", so a match on the prefix alone would
  // mix them up.
  ASSERT_TRUE(
      platform::credential_set("com.morvelin.desktop.drive.account", "loginName", "alice").has_value());
  EXPECT_EQ(platform::credential_get("com.morvelin.desktop.drive", "alice").value().value(), "pw-a");
  EXPECT_EQ(platform::credential_get("com.morvelin.desktop.drive", "bob").value().value(), "pw-b");
  EXPECT_EQ(platform::credential_get("com.morvelin.desktop.drive.account", "loginName").value().value(),
            "alice");
  ASSERT_TRUE(platform::credential_remove("com.morvelin.desktop.drive", "alice").has_value());
  EXPECT_FALSE(platform::credential_get("com.morvelin.desktop.drive", "alice").value().has_value());
  EXPECT_EQ(platform::credential_get("com.morvelin.desktop.drive", "bob").value().value(), "pw-b");
}

TEST(CredentialStore, an_item_is_found_by_its_attributes_alone) {
  platform::CredentialItem item("com.morvelin.test", "present");
  ASSERT_TRUE(item.remove().has_value());
  EXPECT_EQ(item.exists(), false);
  ASSERT_TRUE(item.set("secret").has_value());
  // A neighbour under the same service: it must outlive the removal of `item` below.
  ASSERT_TRUE(platform::credential_set("com.morvelin.test", "other", "x").has_value());
  EXPECT_EQ(item.exists(), true);
  EXPECT_EQ(platform::CredentialItem("com.morvelin.test.more", "present").exists(), false);
  ASSERT_TRUE(item.remove().has_value());
  EXPECT_EQ(item.exists(), false);
  EXPECT_EQ(platform::credential_exists("com.morvelin.test", "other"), true);
}

TEST(CredentialStore, text_is_kept_byte_for_byte) {
  // \xC3\xA9 is one accented letter as two UTF-8 bytes.
  const std::string token = "tok\xC3\xA9n with spaces\tand tab";
  ASSERT_TRUE(platform::credential_set("com.morvelin.test", "utf8", token).has_value());
  EXPECT_EQ(platform::credential_get("com.morvelin.test", "utf8").value().value(), token);
}

// Without a reachable Secret Service every operation is a keychain failure, never "absent".
// libsecret keeps its service connection for the life of the process, so this runs in a child
// whose bus address leads nowhere.
int check_without_service() {
  // Each group of checks has its own exit code, 1 to 4, which tells which one failed.
  platform::KeyringStore store;
  auto got = store.get();
  if (got.has_value() || got.error() != auth::AuthError::Keychain) return 1;
  if (store.set("x").has_value() || store.remove().has_value()) return 2;
  // Reading the error is valid here because a result holding a value has already returned 1.
  if (auth::code(got.error()) != "keychain") return 3;
  if (store.exists().has_value()) return 4;
  return 0;
}

std::string self_path;

TEST(KeyringStore, no_secret_service_is_a_keychain_failure) {
  // The assignment before the command changes the bus address for the child alone.
  std::string cmd = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus '" + self_path +
                    "' --no-service";
  // This is a wait status, not the bare exit code: on Linux a child returning 2 shows as 512.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace

int main(int argc, char** argv) {
  self_path = argv[0];
  // Decided before the session runner, so the child keeps the bus address it was given and does
  // not run the tests again.
  if (argc == 2 && std::string(argv[1]) == "--no-service") return check_without_service();
  return test_support::run_tests_in_keyring_session(argc, argv);
}
