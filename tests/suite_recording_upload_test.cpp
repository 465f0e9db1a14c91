// A recording made under a suite organisation goes out with the recorder app token that the
// launcher obtains from the fake account service, and the fake Lorvek web application sees
// that token on every request.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "portal_support.h"
#include "suite/dispatcher.h"
#include "suite/launcher.h"
#include "suite/testing_app.h"
#include "support/fake_lorvek.h"
#include "support/memory_secret_store.h"
#include "support/suite_app_test.h"
#include "upload/worker.h"
#include "upload_support.h"

namespace {

using namespace std::chrono_literals;

class SuiteUploadTest : public test_support::SuiteAppTest {
 protected:
  SuiteUploadTest() : SuiteAppTest("suite-upload") {}
};

TEST_F(SuiteUploadTest, a_recording_under_a_suite_organisation_uploads_with_the_app_token) {
  sign_in_quietly();

  upload_test::RecordingsRoot root;
  const std::string id = upload_test::id_of(root.record(2, true, 4096, "org-1", "user-1"));

  // The token the launcher hands out, asked once here (and cached): the web application
  // accepts no other.
  auto token = run(suite::RecordingAccess{&app_, "org-1", "user-1"}.token(upload::Fresh::No));
  ASSERT_TRUE(token) << token.error().code();
  test_support::FakeLorvek lorvek({*token});

  upload::UploadQueue queue(lorvek.base(),
                            std::make_shared<test_support::MemorySecretStore>("api-token"));
  std::shared_ptr<suite::App> shared(&app_, [](suite::App*) {});
  queue.set_app(suite::upload_access(shared));
  queue.restore(root.path());
  upload::UploadWorker worker(upload::worker_policy(clock_), lorvek.client_options());
  std::function<void(upload::QueueEvent)> on_event = [](upload::QueueEvent) {};
  auto task = rt_.spawn(queue.run(worker, on_event));

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto finalized = [&] {
    auto up = lorvek.upload(id);
    return up && up->status == "finalized";
  };
  while (!finalized() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  task.abort();
  (void)rt_.block_on(task.join());

  ASSERT_TRUE(finalized()) << (queue.views().empty() ? "no view"
                                                     : std::string(to_text(queue.views()[0].state)));
  EXPECT_EQ(lorvek.upload(id)->segments.size(), 2u);
  EXPECT_TRUE(lorvek.violations().empty()) << lorvek.violations().front();
  const auto requests = lorvek.server().requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), "Bearer " + *token) << r.target;
  EXPECT_EQ(products_.app_tokens().size(), 1u);  // the cached token served every request
}

}  // namespace
