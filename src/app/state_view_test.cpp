/*
 * Checks the texts that the page receives: the state document and the failure codes. Some state
 * tests read a real `Inner` through state_view(), which shows how its locks, files and portal
 * identity combine; others fill a StateView by hand to reach a single branch of the writer. The
 * code tests convert each kind of error and compare its wire text.
 */
#include "app/state_view.h"

#include <chrono>
#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include "app/command_error.h"
#include "app/testing.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using testing::InnerFixture;

// The whole text is compared, so an added, missing or moved key fails here. With no token and no
// profile stored, the account still appears, with its three fields null.
TEST(StateView, a_fresh_state_in_key_order_without_the_optional_update_keys) {
  InnerFixture f;
  auto inner = f.make();
  EXPECT_EQ(to_json_text(inner->state_view()),
            R"({"signed_in":false,"via_portal":false,)"
            R"("account":{"name":null,"email":null,"organization":null},)"
            R"("lorvek_url":"https://lorvek.test/","current_version":"1.0.11","platform":"macos",)"
            R"("capture_available":true,"permissions":{"screen":"granted","microphone":"granted"},)"
            R"("recording":null,"uploads":[],"update_phase":"idle","update_manual":false,)"
            R"("stopping":false})");
}

TEST(StateView, the_update_status_is_flattened) {
  StateView v;
  v.update_phase = UpdatePhase::ready("1.2.0");
  v.update_manual = true;
  v.update_deferred = true;
  const std::string text = to_json_text(v);
  // The expected piece ends with the closing brace, which also proves that "stopping" is the last
  // key and that both optional keys sit at their documented places.
  EXPECT_NE(text.find(R"("update_phase":"ready","update_version":"1.2.0","update_manual":true,)"
                      R"("update_deferred":true,"stopping":false})"),
            std::string::npos)
      << text;

  // A phase other than ready drops "update_version", and a false flag drops "update_deferred";
  // "update_manual" stays because it is written in either case.
  v.update_phase = {UpdatePhase::Kind::UpToDate, {}};
  v.update_deferred = false;
  const std::string later = to_json_text(v);
  EXPECT_NE(later.find(R"("update_phase":"up_to_date","update_manual":true,"stopping":false})"),
            std::string::npos)
      << later;
  EXPECT_EQ(later.find("update_version"), std::string::npos);
  EXPECT_EQ(later.find("update_deferred"), std::string::npos);
}

TEST(StateView, the_suite_identity_shows_its_profile_unless_a_sign_out_is_pending) {
  InnerFixture f;
  // Profile and token are put in place before make(), so that `Inner` starts with an account of
  // its own beneath the suite's.
  testing::write_text(f.account_file(), R"({"name":"Own","email":null,"organization":null})");
  f.store->put("tok");
  auto inner = f.make();
  // Written straight into the slot, so that nothing but the identity changes.
  inner->portal.lock()->emplace(PortalIdentity{"org", "sub", {.name = "Suite", .email = "s@x"}});

  StateView v = inner->state_view();
  EXPECT_TRUE(v.signed_in);
  EXPECT_TRUE(v.via_portal);
  EXPECT_EQ(v.account.name, "Suite");

  // Both identities are still there, the stored token and the suite's, yet a pending sign-out
  // hides them both.
  inner->activity.lock()->logout_pending = true;
  v = inner->state_view();
  EXPECT_FALSE(v.signed_in);
  EXPECT_FALSE(v.via_portal);

  inner->activity.lock()->logout_pending = false;
  // With the suite's identity gone, the recorder's own token and profile show again, so lending an
  // identity had not overwritten them.
  inner->portal.lock()->reset();
  v = inner->state_view();
  EXPECT_TRUE(v.signed_in);
  EXPECT_FALSE(v.via_portal);
  EXPECT_EQ(v.account.name, "Own");
}

TEST(StateView, the_active_recording_comes_from_its_journal) {
  InnerFixture f;
  auto inner = f.make();
  // 09:00:00.5 UTC
  const base::time::UtcTime start = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 9h + 500ms;
  const auto id = testing::start_fake_recording(*inner, "Point hebdo", start);

  const base::json::Json j = to_json(inner->state_view());
  EXPECT_EQ(base::json::dump_compact(j["recording"]),
            R"({"client_upload_id":")" + id.to_string() +
                R"(","title":"Point hebdo","started_at":"2025-03-04T09:00:00.500+00:00"})");

  // Taking the recording out of `Inner` is what turns the key to null; the handle now belongs to
  // the test, which has to stop it.
  auto taken = inner->take_active();
  ASSERT_TRUE(taken);
  (void)std::move(taken->handle).stop();
  EXPECT_TRUE(to_json(inner->state_view())["recording"].is_null());
}

TEST(StateView, permissions_are_written_by_name) {
  StateView v;
  v.permissions = {capture::PermissionState::Denied, capture::PermissionState::NotDetermined};
  EXPECT_EQ(base::json::dump_compact(to_json(v)["permissions"]),
            R"({"screen":"denied","microphone":"not_determined"})");
}

TEST(CommandError, every_failure_kind_has_its_code) {
  using auth::AuthError;
  // Pairs each kind with its text, so a changed mapping fails on its own pair.
  const std::pair<AuthError, std::string_view> auth_codes[] = {
      {AuthError::Timeout, "sign_in_timeout"},
      {AuthError::Cancelled, "sign_in_cancelled"},
      {AuthError::Denied, "sign_in_denied"},
      {AuthError::Rejected, "exchange_rejected"},
      {AuthError::Unavailable, "app_unavailable"},
      {AuthError::Network, "network"},
      {AuthError::Browser, "browser"},
      {AuthError::Keychain, "keychain"},
      {AuthError::Local, "local"},
  };
  for (auto [kind, code] : auth_codes) EXPECT_EQ(CommandError::from(kind).wire_text(), code);

  EXPECT_EQ(CommandError::from(capture::CaptureError::permission_denied()).wire_text(),
            "screen_permission_denied");
  EXPECT_EQ(CommandError::from(capture::CaptureError::failed("x")).wire_text(), "capture_failed");

  using recorder::RecorderError;
  // A capture error wrapped in a recorder error keeps the code it has alone: a denied permission
  // does not turn into a general recorder failure.
  EXPECT_EQ(CommandError::from(RecorderError::from_capture(capture::CaptureError::permission_denied()))
                .wire_text(),
            "screen_permission_denied");
  EXPECT_EQ(
      CommandError::from(RecorderError::from_capture(capture::CaptureError::failed("x"))).wire_text(),
      "capture_failed");
  EXPECT_EQ(CommandError::from(RecorderError::encoder("x")).wire_text(), "encoder_unavailable");
  EXPECT_EQ(CommandError::from(RecorderError::storage("x")).wire_text(), "storage");

  using update::UpdateFailure;
  const std::pair<UpdateFailure, std::string_view> update_codes[] = {
      {UpdateFailure::UpdateFailed, "update_failed"},
      {UpdateFailure::RecordingInProgress, "recording_in_progress"},
      {UpdateFailure::UpdateInProgress, "update_in_progress"},
      {UpdateFailure::NoUpdate, "no_update"},
  };
  for (auto [kind, code] : update_codes) EXPECT_EQ(CommandError::from(kind).wire_text(), code);

  EXPECT_EQ(base::json::dump_compact(CommandError{CommandCode::NotSignedIn}.to_json()),
            R"({"code":"not_signed_in"})");
}

TEST(CommandCode, every_code_has_its_own_snake_case_text) {
  std::set<std::string_view> seen;
  for (auto [code, text] : kCommandCodes) {
    // insert() reports false in `second` when the text is already in the set, which catches two
    // codes sharing one text.
    EXPECT_TRUE(seen.insert(text).second) << text;
    EXPECT_FALSE(text.empty());
    // npos means that no character falls outside the set, so a capital, digit or hyphen fails. An
    // empty text would pass this check, hence the one above.
    EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << text;
  }
}

}  // namespace
}  // namespace app
