/*
 * Plays a storage server whose app passwords are issued through a login flow, checked on the user
 * document and revoked on request. A flow starts in `flows_` under its poll token, is marked by
 * `approve()`, and the next poll swaps it for a password in `valid_`; `revoke()` moves that pair
 * to `revoked_`. The handlers run on the server's threads and share this state with the test
 * through `mutex_`.
 */
#include "support/fake_storage.h"

#include "base/crypto/base64.h"
#include "base/crypto/random.h"
#include "base/url/form.h"

namespace test_support {
namespace {

// Base64url keeps the text usable in a URL and in JSON without escaping. 48 bytes give 64
// characters and 54 give 72.
std::string random_text(std::size_t bytes) {
  return base::crypto::base64url_encode(
      std::string_view(reinterpret_cast<const char*>(base::crypto::random_bytes(bytes).data()), bytes));
}

// `data` is inserted as raw JSON, so the caller passes a complete value. `status` is the code
// inside the envelope and may differ from the HTTP status: a 401 carries 997 here.
std::string ocs(int status, const std::string& data) {
  return R"({"ocs":{"meta":{"status":"ok","statuscode":)" + std::to_string(status) +
         R"(,"message":"OK"},"data":)" + data + "}}";
}

}  // namespace

// `server_` is the last member, so it starts after the state its handlers use and is destroyed,
// joining its threads, before that state goes. Keep it last.
FakeStorage::FakeStorage(std::string host) : server_({.names = {std::move(host)}}) {
  server_.route("POST", "/index.php/login/v2", [this](const ServerRequest&) { return start_flow(); });
  server_.route("POST", "/login/v2/poll", [this](const ServerRequest& r) { return poll(r); });
  server_.route("GET", "/status.php", [this](const ServerRequest&) {
    std::lock_guard lock(mutex_);
    return Reply::json(200, status_);
  });
  server_.route("GET", "/ocs/v2.php/cloud/user", [this](const ServerRequest& r) { return user(r); });
  server_.route("DELETE", "/ocs/v2.php/core/apppassword",
                [this](const ServerRequest& r) { return revoke(r); });
}

void FakeStorage::add_app_password(const std::string& login, const std::string& password) {
  std::lock_guard lock(mutex_);
  valid_.emplace(login, password);
}

bool FakeStorage::valid(const std::string& login, const std::string& password) const {
  std::lock_guard lock(mutex_);
  return valid_.contains({login, password});
}

bool FakeStorage::revoked(const std::string& login, const std::string& password) const {
  std::lock_guard lock(mutex_);
  return revoked_.contains({login, password});
}

bool FakeStorage::approve(std::string_view login_page, const std::string& login) {
  std::lock_guard lock(mutex_);
  for (auto& [token, flow] : flows_) {
    // Flows are keyed by poll token, but the browser side knows only the page, hence the scan. A
    // second approval of the same flow returns false.
    if (flow.login_page != login_page || flow.approved) continue;
    flow.approved = true;
    flow.login = login;
    return true;
  }
  return false;
}

std::string FakeStorage::last_issued() const {
  std::lock_guard lock(mutex_);
  return last_issued_;
}

std::size_t FakeStorage::flows_started() const {
  std::lock_guard lock(mutex_);
  return flows_started_;
}

void FakeStorage::set_status(std::string body) {
  std::lock_guard lock(mutex_);
  status_ = std::move(body);
}

void FakeStorage::set_quota(std::string members) {
  std::lock_guard lock(mutex_);
  // Only the members, without braces; `user()` adds those.
  quota_ = std::move(members);
}

Reply FakeStorage::start_flow() {
  std::lock_guard lock(mutex_);
  ++flows_started_;
  const std::string token = random_text(48);
  // The page has random text of its own, so the address shown in the browser does not reveal the
  // poll token.
  const std::string page = origin() + "/login/v2/flow/" + random_text(48);
  flows_[token] = Flow{.login_page = page, .login = {}, .approved = false};
  return Reply::json(200, R"({"poll":{"token":")" + token + R"(","endpoint":")" + origin() +
                              R"(/login/v2/poll"},"login":")" + page + R"("})");
}

Reply FakeStorage::poll(const ServerRequest& request) {
  if (request.header("Content-Type") != "application/x-www-form-urlencoded") return Reply(400);
  auto token = base::url::form_lookup(request.body, "token");
  std::lock_guard lock(mutex_);
  auto it = token ? flows_.find(*token) : flows_.end();
  // An unknown token, a missing one and a flow still waiting for approval all get the same 404, so
  // the client simply keeps polling.
  if (it == flows_.end() || !it->second.approved) return Reply::json(404, "[]");
  // Copied before the erase, which destroys the flow. Erasing makes the token work once: the next
  // poll with it gets 404.
  const std::string login = it->second.login;
  flows_.erase(it);
  last_issued_ = random_text(54);
  valid_.emplace(login, last_issued_);
  return Reply::json(200, R"({"server":")" + origin() + R"(","loginName":")" + login +
                              R"(","appPassword":")" + last_issued_ + R"("})");
}

// Reads `valid_` without locking, so the caller must hold `mutex_`; locking here would deadlock
// `user()` and `revoke()`. Each failure returns an empty pair, which callers detect by the empty
// login.
std::pair<std::string, std::string> FakeStorage::authorized(const ServerRequest& request) const {
  if (request.header("OCS-APIRequest") != "true") return {};
  auto header = request.header("Authorization");
  if (!header || !header->starts_with("Basic ")) return {};
  auto decoded = base::crypto::base64_decode(header->substr(6));
  if (!decoded) return {};
  std::string pair(decoded->begin(), decoded->end());
  // Splits at the first colon, so a password may contain colons: "alice:a:b" is login "alice" with
  // password "a:b".
  auto colon = pair.find(':');
  if (colon == std::string::npos) return {};
  std::pair<std::string, std::string> credentials{pair.substr(0, colon), pair.substr(colon + 1)};
  if (!valid_.contains(credentials)) return {};
  return credentials;
}

Reply FakeStorage::user(const ServerRequest& request) {
  std::lock_guard lock(mutex_);
  if (request.query != "format=json") return Reply(400);
  auto [login, password] = authorized(request);
  if (login.empty()) return Reply::json(401, ocs(997, "[]"));
  return Reply::json(200, ocs(200, R"({"id":")" + login + R"(","quota":{)" + quota_ + "}}"));
}

Reply FakeStorage::revoke(const ServerRequest& request) {
  std::lock_guard lock(mutex_);
  auto credentials = authorized(request);
  if (credentials.first.empty()) return Reply::json(401, ocs(997, "[]"));
  // The password that authenticates the request is the one revoked, so repeating the request gets
  // 401.
  valid_.erase(credentials);
  revoked_.insert(credentials);
  return Reply::json(200, ocs(200, "[]"));
}

}  // namespace test_support
