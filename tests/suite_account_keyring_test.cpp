// The suite account against a real Secret Service and the application core's `Inner`: an
// installation that the server revoked during a recording signs everything out, leaves no
// suite secret behind, and the recorder's sign-out waits for the recording's end.
#include <gtest/gtest.h>

#include "app/suite_app.h"
#include "app/testing.h"
#include "platform/credential_store.h"
#include "portal/sign_in.h"
#include "portal_support.h"
#include "suite/data_files.h"
#include "suite/dispatcher.h"
#include "support/keyring_session.h"

namespace {

using test_support::Reply;

class SuiteKeyringTest : public portal_test::PortalTest {
 protected:
  void SetUp() override {
    inner_ = fixture_.make();
    item_ = std::make_shared<platform::CredentialItem>(portal::kRefreshService, portal::kRefreshAccount);
    app::SuiteAppParts parts;
    parts.launcher = suite::launcher::setup();
    parts.inner = inner_;
    parts.portal.refresh_store = item_;
    parts.portal.transport = account_.client_options();
    products_.configure(parts.portal.transport);
    parts.data_dir = fixture_.root() / "com.morvelin.desktop";
    app_ = std::make_shared<app::ShellSuiteApp>(std::move(parts));
  }

  app::testing::InnerFixture fixture_;
  std::shared_ptr<app::Inner> inner_;
  std::shared_ptr<platform::CredentialItem> item_;
  std::shared_ptr<app::ShellSuiteApp> app_;
};

TEST_F(SuiteKeyringTest, a_revoked_installation_during_a_recording_signs_everything_out) {
  ASSERT_TRUE(item_->set("rt-initial"));
  account_.accept_refresh("rt-initial");
  auto view = run(suite::launcher::run(*app_, "load", std::nullopt));
  ASSERT_TRUE(view["profile"].is_object()) << view.dump();
  ASSERT_TRUE(inner_->portal.copy());
  EXPECT_EQ(inner_->portal.copy()->organization_id, "org-1");
  EXPECT_TRUE(inner_->signed_in(true));
  const auto dir = fixture_.root() / "com.morvelin.desktop";
  EXPECT_TRUE(suite::read_data_file(dir / "installation"));

  // A recording starts; the server then refuses the installation when the upload asks for a
  // token.
  inner_->activity.lock()->starting = true;
  products_.server().route("POST", "/api/mobile/v1/app-token",
                           Reply::json(403, R"({"error":"installation_revoked"})"));
  auto token = run(suite::RecordingAccess{app_.get(), "org-1", "user-1"}.token(false));
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().code(), "installation_revoked");

  // The suite side is cleared at once and nothing of it is left in the Secret Service.
  EXPECT_EQ(platform::credential_get(portal::kRefreshService, portal::kRefreshAccount).value(), std::nullopt);
  EXPECT_FALSE(suite::read_data_file(dir / "installation"));
  EXPECT_FALSE(inner_->portal.copy());
  bool sent = false;
  for (const auto& e : fixture_.desktop->events())
    if (e.name == "suite://state") sent = e.payload["error"] == "installation_revoked";
  EXPECT_TRUE(sent);

  // The recorder's own sign-out waits for the recording to end, then completes.
  EXPECT_TRUE(inner_->activity.copy().logout_pending);
  inner_->activity.lock()->starting = false;
  inner_->finish_logout();
  EXPECT_FALSE(inner_->activity.copy().logout_pending);
}

}  // namespace

int main(int argc, char** argv) { return test_support::run_tests_in_keyring_session(argc, argv); }
