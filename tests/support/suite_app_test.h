// The ground of the tests that run the suite launcher against the fake account service: the
// account-service client's fixture (portal_support.h) and a fake application wired to it, its
// data folder in a fresh temporary folder that goes with the test.
//
//   class MyTest : public test_support::SuiteAppTest {
//    protected:
//     MyTest() : SuiteAppTest("my-test") {}
//   };
//   TEST_F(MyTest, loads) { sign_in_quietly(); EXPECT_TRUE(act("load")["profile"].is_object()); }
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "portal_support.h"
#include "suite/launcher.h"
#include "suite/testing_app.h"

namespace test_support {

class SuiteAppTest : public portal_test::PortalTest {
 protected:
  // `stem` names the temporary folder.
  explicit SuiteAppTest(std::string_view stem) : stem_(stem) {}

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / (stem_ + "-XXXXXX")).string();
    root_ = std::filesystem::path(::mkdtemp(pattern.data())) / "com.morvelin.desktop";
    app_.folder = root_;
    app_.store = store_;
    configure(app_.setup);
    app_.clock_used = &clock_;
  }
  void TearDown() override { std::filesystem::remove_all(root_.parent_path()); }

  base::json::Json act(std::string action, std::optional<std::string> value = std::nullopt) {
    return run(suite::launcher::run(app_, std::move(action), std::move(value)));
  }

  // Signed in without the browser: a refresh token that the service takes, then "load".
  void sign_in_quietly() {
    store_->put("rt-initial");
    account_.accept_refresh("rt-initial");
    base::json::Json view = act("load");
    ASSERT_TRUE(view["profile"].is_object()) << view.dump();
  }

  // The application's data folder (its parent is the test's temporary folder).
  std::filesystem::path root_;
  suite::testing::FakeApp app_;

 private:
  std::string stem_;
};

}  // namespace test_support
