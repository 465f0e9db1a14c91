/*
 * Runs `Inner` against a test data folder, a controllable secret store and a desktop that keeps
 * its events, to check start-up, sign-out and the signed-in decision. A sign-out touches the
 * stored token, `account.json`, the marker file and `logout_pending`, so the cases check these
 * together: when a part fails, the sign-out stays pending. Files written before `make()` are what
 * creation reads; those written after it only affect later calls. The desktop's events and
 * `queue.account_changed` show what the interface and the upload worker are told.
 */
#include "app/inner.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "app/testing.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing::InnerFixture;
using testing::read_text;
using testing::write_text;

// Compared byte for byte with the file, so key order and the explicit nulls count. A completed
// sign-out leaves this text in `account.json` rather than deleting the file.
constexpr std::string_view kEmptyAccount = R"({"name":null,"email":null,"organization":null})";

auth::AccountInfo ana() { return {.name = "Ana", .email = "ana@example.com", .organization = "Org"}; }

// ---- Creation

TEST(InnerCreate, reads_the_stored_account_strictly_and_creates_no_folder) {
  struct Case {
    std::optional<std::string> file;  // nothing: no account.json
    auth::AccountInfo expected;
  };
  // A rejected text never fails creation, it gives an empty profile. Nothing is kept from the part
  // that did parse: `{"name":"Ana"} x` loses "Ana" too. Trailing white space is accepted, and an
  // absent key reads like null.
  const Case cases[] = {
      {std::nullopt, {}},
      {R"({"name":"Ana","email":null})"
       "\n \t\r",
       {.name = "Ana"}},
      {R"({"name":"Ana"} x)", {}},            // trailing characters
      {R"({"name":"Ana","name":"Bo"})", {}},  // a key given twice
      {R"({"name":1})", {}},                  // a wrong type
      {"", {}},
  };
  for (const auto& c : cases) {
    InnerFixture f;
    if (c.file) write_text(f.account_file(), *c.file);
    auto inner = f.make();
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->account.copy(), c.expected) << c.file.value_or("<none>");
    EXPECT_EQ(inner->data_dir, f.data_dir());
    EXPECT_EQ(inner->recordings, f.recordings());
    EXPECT_FALSE(fs::exists(f.recordings()));
    // Only this row can check the data folder itself, because the other rows create it when they
    // write `account.json`.
    if (!c.file) {
      EXPECT_FALSE(fs::exists(f.data_dir()));
    }
  }
}

// The marker carries a sign-out over to the next start. Token, profile and marker are all in place
// before `make()`, because creation itself does the deletion.
TEST(InnerCreate, a_marker_on_disk_completes_the_sign_out_at_start) {
  InnerFixture f;
  write_text(f.account_file(), ana().to_json_text());
  write_text(f.marker(), "1");
  f.store->put("tok");

  auto inner = f.make();
  ASSERT_TRUE(inner);
  EXPECT_FALSE(inner->activity.lock()->logout_pending);
  EXPECT_FALSE(f.store->secret().has_value());
  EXPECT_EQ(read_text(f.account_file()), kEmptyAccount);
  EXPECT_FALSE(fs::exists(f.marker()));
  EXPECT_EQ(inner->account.copy(), auth::AccountInfo{});
}

// The marker must outlive the failed deletion, or the next start would take the remaining token
// for a valid sign-in. Until then the pending flag hides that token, and hides a portal identity
// as well.
TEST(InnerCreate, a_sign_out_that_fails_at_start_stays_pending) {
  InnerFixture f;
  write_text(f.account_file(), ana().to_json_text());
  write_text(f.marker(), "1");
  f.store->put("tok");
  f.store->fail_remove = true;

  auto inner = f.make();
  ASSERT_TRUE(inner);
  EXPECT_TRUE(inner->activity.lock()->logout_pending);
  EXPECT_EQ(read_text(f.marker()), "1");
  EXPECT_EQ(inner->account.copy(), auth::AccountInfo{});  // emptied all the same
  EXPECT_FALSE(inner->signed_in(ViaPortal::No));
  EXPECT_FALSE(inner->signed_in(ViaPortal::Yes));
}

TEST(InnerCreate, a_marker_that_cannot_be_examined_ends_start_up) {
  InnerFixture f;
  // The data folder's place is taken by a file: examining data/…/pending-logout is ENOTDIR.
  write_text(f.data_dir(), "not a folder");
  // Unlike a malformed `account.json`, which only empties the profile, a marker that can be
  // neither found nor ruled out makes creation return an error.
  EXPECT_FALSE(f.try_make().has_value());
}

TEST(InnerCreate, the_http_client_failure_ends_start_up_with_its_text) {
  InnerFixture f;
  InnerParts parts{.desktop = f.desktop,
                   .user_data_dir = f.user_data,
                   .store = f.store,
                   .make_http =
                       [] {
                         return std::expected<base::http::Client, std::string>(
                             std::unexpected("erreur locale : client HTTP : x"));
                       },
                   .lorvek_base = *base::url::Url::parse("https://lorvek.test"),
                   .permissions = {},
                   .run_blocking = {}};
  // The parts are built by hand to put in a failing `make_http`; its error must come back from
  // `create` word for word.
  auto inner = Inner::create(std::move(parts));
  ASSERT_FALSE(inner.has_value());
  EXPECT_EQ(inner.error(), "erreur locale : client HTTP : x");
}

// ---- Sign-out

TEST(InnerDisconnect, completes_at_once_when_nothing_records) {
  InnerFixture f;
  write_text(f.account_file(), ana().to_json_text());
  f.store->put("tok");
  auto inner = f.make();
  // Shows that the profile was loaded. Without this, the checks for an empty one further down
  // would pass even if the sign-out did nothing.
  ASSERT_EQ(inner->account.copy(), ana());

  ASSERT_TRUE(inner->disconnect(suite::Force::No).has_value());
  EXPECT_FALSE(f.store->secret().has_value());
  EXPECT_EQ(inner->account.copy(), auth::AccountInfo{});
  EXPECT_EQ(read_text(f.account_file()), kEmptyAccount);
  EXPECT_FALSE(fs::exists(f.marker()));
  EXPECT_FALSE(inner->activity.lock()->logout_pending);
  EXPECT_FALSE(inner->queue.account_changed.load());  // a plain sign-out does not wake the worker
  EXPECT_EQ(f.desktop->event_names(), std::vector<std::string>{"lorvek://state"});
  EXPECT_EQ(f.desktop->events().back().payload["signed_in"], false);
}

TEST(InnerDisconnect, is_refused_during_a_recording_and_changes_nothing) {
  InnerFixture f;
  write_text(f.account_file(), ana().to_json_text());
  f.store->put("tok");
  auto inner = f.make();

  // `!out` is tested first because `error()` may only be read when there is no value.
  auto refused = [&] {
    auto out = inner->disconnect(suite::Force::No);
    return !out && out.error().wire_text() == "recording_in_progress";
  };
  // The guard returned by `lock()` is a temporary that dies at the end of the statement, so the
  // test holds no lock when `disconnect` runs.
  inner->activity.lock()->starting = true;  // a start under way
  EXPECT_TRUE(refused());
  inner->activity.lock()->starting = false;
  inner->stopping = true;  // a stop under way
  EXPECT_TRUE(refused());
  // Each condition is cleared before the next is set, so every refusal is due to one cause alone:
  // `starting`, then `stopping`, then an active recording.
  inner->stopping = false;
  testing::start_fake_recording(*inner, "Réunion", base::time::now_utc());  // a recording
  EXPECT_TRUE(refused());

  EXPECT_EQ(f.store->secret(), "tok");
  EXPECT_EQ(inner->account.copy(), ana());
  EXPECT_FALSE(fs::exists(f.marker()));
  EXPECT_TRUE(f.desktop->events().empty());
}

TEST(InnerDisconnect, a_forced_sign_out_during_a_recording_waits_for_its_end) {
  InnerFixture f;
  write_text(f.account_file(), ana().to_json_text());
  f.store->put("tok");
  auto inner = f.make();
  auto [cancel_tx, cancel_rx] = base::rt::oneshot<std::monostate>();
  // The sending half goes where a waiting sign-in would leave it; the test keeps the receiving
  // half to see the cancellation arrive.
  inner->sign_in_cancel.lock()->emplace(std::move(cancel_tx));
  testing::start_fake_recording(*inner, "Réunion", base::time::now_utc());

  // Forcing does not stop the recording. It writes the marker and sets the flag, which is enough
  // to count as signed out, while the token stays in the store until `finish_logout` finds nothing
  // recording.
  ASSERT_TRUE(inner->disconnect(suite::Force::Yes).has_value());
  EXPECT_EQ(read_text(f.marker()), "1");
  EXPECT_TRUE(inner->activity.lock()->logout_pending);
  EXPECT_TRUE(cancel_rx.try_receive().has_value());  // the waiting sign-in was cancelled
  EXPECT_FALSE(inner->sign_in_cancel.lock()->has_value());
  EXPECT_EQ(f.store->secret(), "tok");  // nothing deleted yet
  EXPECT_FALSE(inner->signed_in(ViaPortal::No));

  // Still recording: finish_logout leaves it alone and sends nothing.
  f.desktop->clear();
  inner->finish_logout();
  EXPECT_TRUE(f.desktop->events().empty());
  EXPECT_EQ(f.store->secret(), "tok");

  // The recording ends: the deferred sign-out completes and wakes the worker.
  auto taken = inner->take_active();
  // `take_active` has emptied the slot, so the next `finish_logout` no longer sees a recording and
  // can go through.
  ASSERT_TRUE(taken);
  (void)std::move(taken->handle).stop();
  inner->finish_logout();
  EXPECT_FALSE(f.store->secret().has_value());
  EXPECT_EQ(read_text(f.account_file()), kEmptyAccount);
  EXPECT_FALSE(fs::exists(f.marker()));
  EXPECT_FALSE(inner->activity.lock()->logout_pending);
  EXPECT_TRUE(inner->queue.account_changed.load());
  EXPECT_EQ(f.desktop->event_names(), std::vector<std::string>{"lorvek://state"});
}

TEST(InnerDisconnect, a_refused_deletion_stays_pending_until_a_retry_succeeds) {
  InnerFixture f;
  write_text(f.account_file(), ana().to_json_text());
  f.store->put("tok");
  f.store->fail_remove = true;
  auto inner = f.make();

  auto out = inner->disconnect(suite::Force::No);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().wire_text(), "keychain");
  // The profile is emptied although the token could not be deleted. The store still holds "tok",
  // but `api_token` gives nothing while the sign-out is pending.
  EXPECT_EQ(inner->account.copy(), auth::AccountInfo{});
  EXPECT_EQ(read_text(f.marker()), "1");
  EXPECT_FALSE(inner->signed_in(ViaPortal::No));
  EXPECT_FALSE(inner->api_token().has_value());
  EXPECT_EQ(f.desktop->event_names(), std::vector<std::string>{"lorvek://state"});

  // A second sign-out finds it pending, completes it and wakes the worker.
  f.store->fail_remove = false;
  ASSERT_TRUE(inner->disconnect(suite::Force::No).has_value());
  EXPECT_FALSE(fs::exists(f.marker()));
  EXPECT_FALSE(f.store->secret().has_value());
  EXPECT_TRUE(inner->queue.account_changed.load());
}

TEST(InnerDisconnect, an_unwritable_data_folder_is_local) {
  InnerFixture f;
  f.store->put("tok");
  auto inner = f.make();
  // Done after `make()`, since a file in this place at start would make creation fail. The path is
  // still free because creation makes no folder.
  write_text(f.data_dir(), "not a folder");  // neither account.json nor the marker can be written

  auto out = inner->disconnect(suite::Force::No);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().wire_text(), "local");
  EXPECT_TRUE(inner->activity.lock()->logout_pending);
  EXPECT_FALSE(inner->signed_in(ViaPortal::No));
  // The keychain part went through; the rest waits for the next attempt.
  EXPECT_FALSE(f.store->secret().has_value());
}

TEST(InnerFinishLogout, does_nothing_while_a_start_is_under_way) {
  InnerFixture f;
  write_text(f.marker(), "1");
  // The store is empty here, yet the refused removal alone keeps the sign-out pending. The token
  // is put in afterwards so that its deletion can be observed.
  f.store->fail_remove = true;  // keeps it pending at start
  auto inner = f.make();
  f.store->fail_remove = false;
  f.store->put("tok");

  inner->activity.lock()->starting = true;
  inner->finish_logout();
  EXPECT_TRUE(inner->activity.lock()->logout_pending);
  EXPECT_EQ(f.store->secret(), "tok");
  EXPECT_TRUE(f.desktop->events().empty());

  inner->activity.lock()->starting = false;
  inner->finish_logout();
  EXPECT_FALSE(inner->activity.lock()->logout_pending);
  EXPECT_FALSE(f.store->secret().has_value());
}

// ---- Signed in, token, identity, profile

TEST(InnerSignedIn, follows_the_pending_sign_out_the_identity_and_the_token) {
  // `signed_in` and `has_api_token` are separate because they can differ: with a portal identity
  // and no token, the first is true and the second false.
  struct Case {
    bool pending;
    bool via_portal;
    std::optional<std::string> token;
    bool store_fails;
    bool signed_in;
    bool has_api_token;
  };
  const Case cases[] = {
      {false, false, std::nullopt, false, false, false}, {false, false, "tok", false, true, true},
      {false, true, std::nullopt, false, true, false},  // the suite's identity needs no token
      {false, false, "tok", true, false, false},        // a store failure counts as no token
      {true, true, "tok", false, false, false},         // a pending sign-out wins over both
  };
  for (const auto& c : cases) {
    InnerFixture f;
    auto inner = f.make();
    // Set after `make()`, so each row describes the state at the time of the question and not what
    // creation found.
    f.store->put(c.token);
    f.store->fail_get = c.store_fails;
    inner->activity.lock()->logout_pending = c.pending;
    EXPECT_EQ(inner->signed_in(c.via_portal ? ViaPortal::Yes : ViaPortal::No), c.signed_in);
    EXPECT_EQ(inner->api_token().has_value(), c.has_api_token);
  }
}

TEST(InnerSetPortal, sends_the_state_and_wakes_the_worker_only_when_changed) {
  InnerFixture f;
  auto inner = f.make();
  PortalIdentity identity{"org-1", "sub-1", ana()};

  // The `WakeUploads` argument decides on the wake-up: the identity changes here, yet `No` leaves
  // the worker alone. This step has to come first, as nothing in the test resets `account_changed`
  // once it is true.
  inner->set_portal(identity, suite::WakeUploads::No);
  EXPECT_FALSE(inner->queue.account_changed.load());
  EXPECT_EQ(f.desktop->event_names(), std::vector<std::string>{"lorvek://state"});
  EXPECT_EQ(inner->portal.copy(), identity);

  inner->set_portal(std::nullopt, suite::WakeUploads::Yes);
  EXPECT_TRUE(inner->queue.account_changed.load());
  EXPECT_EQ(f.desktop->event_names().size(), 2u);
  EXPECT_FALSE(inner->portal.copy().has_value());
}

TEST(InnerSaveAccount, writes_account_json_and_keeps_the_profile_when_the_write_fails) {
  InnerFixture f;
  auto inner = f.make();
  inner->save_account(ana());
  EXPECT_EQ(read_text(f.account_file()), ana().to_json_text());
  EXPECT_EQ(inner->account.copy(), ana());

  InnerFixture g;
  auto other = g.make();
  // With a file in the folder's place the write cannot succeed, but the profile in memory must
  // still take the new value.
  write_text(g.data_dir(), "not a folder");
  other->save_account(ana());
  EXPECT_EQ(other->account.copy(), ana());
}

}  // namespace
}  // namespace app
