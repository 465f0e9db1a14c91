// A file-storage server for tests, over the test CA's TLS: the Login Flow v2 (flow start,
// login page, poll), the status document, the OCS user document with its quota, and the
// app-password revocation, with app passwords that it issues, checks and revokes.
//
//   test_support::FakeStorage storage;                       // https://drive.suite.test
//   auto options = storage.client_options();                 // trusts the CA, maps the name
//   ... the program opens the login page ...
//   storage.approve(login_page, "alice");                    // the user approves in the browser
//   ... the next poll answers with a fresh app password for alice ...
//   EXPECT_TRUE(storage.revoked("alice", password));
//
// Every route can be replaced through server() for answers that the fake would not give.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/http/client.h"
#include "support/http_server.h"

namespace test_support {

class FakeStorage {
 public:
  // Serves https://<host> (the dev build's storage origin by default).
  explicit FakeStorage(std::string host = "drive.suite.test");

  HttpServer& server() { return server_; }
  std::string origin() const { return server_.origin(); }
  base::http::ClientOptions client_options() const { return server_.client_options(); }

  // ---- The account's app passwords.
  // Makes `password` a valid app password of `login` (as if linked before).
  void add_app_password(const std::string& login, const std::string& password);
  bool valid(const std::string& login, const std::string& password) const;
  bool revoked(const std::string& login, const std::string& password) const;

  // ---- The Login Flow v2.
  // The browser's approval of the flow whose login page is `login_page`, as `login`: the next
  // poll of that flow answers 200 with a new app password (then the flow is gone). False when
  // no open flow has that page.
  bool approve(std::string_view login_page, const std::string& login);
  // The app password issued to the last approved flow.
  std::string last_issued() const;
  std::size_t flows_started() const;

  // ---- Documents.
  // The body of "/status.php" (installed and not in maintenance unless set).
  void set_status(std::string body);
  // The members of the quota object of the OCS user document.
  void set_quota(std::string members);

 private:
  struct Flow {
    std::string login_page;
    std::string login;  // set once approved
    bool approved = false;
  };

  Reply start_flow();
  Reply poll(const ServerRequest& request);
  Reply user(const ServerRequest& request);
  Reply revoke(const ServerRequest& request);
  // The login of a request whose Basic credentials are a valid app password and that carries
  // "OCS-APIRequest: true"; empty otherwise.
  std::pair<std::string, std::string> authorized(const ServerRequest& request) const;

  mutable std::mutex mutex_;
  std::map<std::string, Flow> flows_;  // by poll token
  std::set<std::pair<std::string, std::string>> valid_;
  std::set<std::pair<std::string, std::string>> revoked_;
  std::string last_issued_;
  std::size_t flows_started_ = 0;
  std::string status_ = R"({"installed":true,"maintenance":false,"productname":"Drive"})";
  std::string quota_ =
      R"("free":8589934592,"used":1610612736,"total":10737418240,"relative":15,"quota":10737418240)";
  HttpServer server_;
};

}  // namespace test_support
