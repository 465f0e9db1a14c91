// The suite account against a real Secret Service and the application core's `Inner`: an
// installation that the server revoked during a recording signs everything out, leaves no
// suite secret behind, and the recorder's sign-out waits for the recording's end; a sign-out
// unlinks the tray's storage account on a fake file-storage server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/suite_app.h"
#include "app/testing.h"
#include "base/rt/clock.h"
#include "drive/control.h"
#include "drive/testing.h"
#include "platform/credential_store.h"
#include "portal/sign_in.h"
#include "portal_support.h"
#include "suite/data_files.h"
#include "suite/dispatcher.h"
#include "support/fake_storage.h"
#include "support/keyring_session.h"

namespace {

using test_support::Reply;

class SuiteKeyringTest : public portal_test::PortalTest {
 protected:
  void SetUp() override {
    inner_ = fixture_.make();
    item_ = std::make_shared<platform::CredentialItem>(portal::kRefreshService, portal::kRefreshAccount);
    app_ = std::make_shared<app::ShellSuiteApp>(parts());
  }

  app::SuiteAppParts parts() {
    app::SuiteAppParts parts;
    parts.launcher = suite::launcher::setup();
    parts.inner = inner_;
    parts.portal.refresh_store = item_;
    parts.portal.transport = account_.client_options();
    products_.configure(parts.portal.transport);
    parts.data_dir = fixture_.root() / "com.morvelin.desktop";
    parts.clock = &base::rt::system_clock();
    return parts;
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
  EXPECT_TRUE(inner_->signed_in(app::ViaPortal::Yes));
  const auto dir = fixture_.root() / "com.morvelin.desktop";
  EXPECT_TRUE(suite::read_data_file(dir / "installation"));

  // A recording starts; the server then refuses the installation when the upload asks for a
  // token.
  inner_->activity.lock()->starting = true;
  products_.server().route("POST", "/api/mobile/v1/app-token",
                           Reply::json(403, R"({"error":"installation_revoked"})"));
  auto token = run(suite::RecordingAccess{app_.get(), "org-1", "user-1"}.token(upload::Fresh::No));
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().code(), "installation_revoked");

  // The suite side is cleared at once and nothing of it is left in the Secret Service.
  EXPECT_EQ(platform::credential_get(portal::kRefreshService, portal::kRefreshAccount).value(),
            std::nullopt);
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

TEST_F(SuiteKeyringTest, a_sign_out_unlinks_the_trays_storage_account) {
  using namespace std::chrono_literals;
  test_support::FakeStorage storage;
  auto keychain = std::make_shared<drive::MemoryKeychain>();
  ASSERT_TRUE((drive::Credentials{"alice", "pw-alice"}.store(*keychain)));
  storage.add_app_password("alice", "pw-alice");
  std::atomic<int> refreshes{0};
  drive::Services services;
  services.keychain = keychain;
  services.refresh = [&] { ++refreshes; };
  services.origin = storage.origin();
  storage.server().configure(services.http);
  auto control = drive::Control::create(rt_, services);
  control->schedule(drive::Trigger::Periodic);  // the tray's first tick
  for (int i = 0; i < 6000 && refreshes < 1; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(control->state().linked && control->state().quota);

  auto with_storage = parts();
  with_storage.storage = services;
  with_storage.storage_control = control;
  app_ = std::make_shared<app::ShellSuiteApp>(std::move(with_storage));
  ASSERT_TRUE(item_->set("rt-initial"));
  account_.accept_refresh("rt-initial");
  ASSERT_TRUE(run(suite::launcher::run(*app_, "load", std::nullopt))["profile"].is_object());

  auto view = run(suite::launcher::run(*app_, "logout", std::nullopt));
  EXPECT_TRUE(view["error"].is_null()) << view.dump();
  EXPECT_TRUE(storage.revoked("alice", "pw-alice"));
  EXPECT_EQ(keychain->size(), 0u);
  // The tray's own account was unlinked: its quota and stamp cleared, the tray refreshed.
  EXPECT_EQ(control->state(), (drive::DriveState{std::nullopt, true, false}));
  EXPECT_EQ(control->last_run(), std::nullopt);
  EXPECT_EQ(refreshes.load(), 2);
}

}  // namespace

int main(int argc, char** argv) { return test_support::run_tests_in_keyring_session(argc, argv); }
