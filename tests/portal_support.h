// What the account-service client's tests share: a runtime with a manual clock, the fake
// account service and product hosts, an in-memory refresh-token item, and a browser that
// follows the authorize page back to the loopback server.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/rt/clock.h"
#include "base/rt/runtime.h"
#include "base/url/url.h"
#include "config/config.h"
#include "portal/portal.h"
#include "support/fake_account.h"
#include "support/memory_secret_store.h"

namespace portal_test {

using namespace std::chrono_literals;

inline std::string host_of(std::string_view origin) {
  return std::string(origin.substr(origin.find("://") + 3));
}

inline const std::string kAccountHost = host_of(config::ACCOUNT_BASE);

// One GET to 127.0.0.1:port, the way a browser follows a redirect; gives the status line.
inline std::string browse(std::uint16_t port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

// The opener given to Portal::login: it records the address and, on a thread of its own,
// plays the user: the account service approves (or `redirect_for` makes another redirect)
// and the browser follows the redirect to the loopback server.
class Browser {
 public:
  explicit Browser(test_support::FakeAccountService& account) : account_(account) {}
  ~Browser() {
    for (auto& t : threads_) t.join();
  }

  auth::OpenUrl opener() {
    return [this](const std::string& url) -> std::optional<auth::Opened> {
      std::lock_guard lock(mutex_);
      opened_.push_back(url);
      if (!follow) return auth::Opened{};
      std::string redirect = redirect_for ? redirect_for(url) : account_.approve(url);
      threads_.emplace_back([this, redirect] {
        auto target = base::url::Url::parse(redirect).value();
        std::string status = browse(target.port_number().value(), target.pathname() + target.search());
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
      });
      return auth::Opened{};
    };
  }

  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  bool follow = true;
  // Builds the redirect from the authorize address instead of the account service.
  std::function<std::string(const std::string& authorize_url)> redirect_for;

 private:
  test_support::FakeAccountService& account_;
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::string> statuses_;
  std::vector<std::thread> threads_;
};

// A runtime, a manual clock and the fakes; the clock outlives the runtime's tasks.
class PortalTest : public ::testing::Test {
 protected:
  portal::Portal make_portal(std::string_view installation = "8f14e45f-ceea-4e7a-9c1b-2b3c4d5e6f70") {
    portal::PortalSetup setup;
    configure(setup);
    return portal::Portal::create(installation, std::move(setup)).value();
  }

  // A client set-up that keeps its refresh token in the in-memory item, reads the manual clock
  // and reaches the fake account service and product hosts.
  void configure(portal::PortalSetup& setup) {
    setup.refresh_store = store_;
    setup.clock = &clock_;
    setup.transport = account_.client_options();
    products_.configure(setup.transport);
  }

  // A Portal whose installation is signed in: the stored refresh token is one the service takes.
  portal::Portal signed_in_portal() {
    store_->put("rt-initial");
    account_.accept_refresh("rt-initial");
    return make_portal();
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return rt_.block_on(std::move(task));
  }

  base::rt::ManualClock clock_;
  test_support::FakeAccountService account_{kAccountHost};
  test_support::FakeProductHosts products_{
      account_, {std::string(suite::registry::PRODUCTS[0].host), host_of(config::LORVEK_BASE)}};
  std::shared_ptr<test_support::MemorySecretStore> store_ =
      std::make_shared<test_support::MemorySecretStore>();
  base::rt::Runtime rt_{{.worker_threads = 2}};
};

}  // namespace portal_test
