// An HTTP CONNECT proxy on loopback for tests: a web engine set to use it reaches test
// servers under their host names without any name resolution. Each tunnel to a host of the
// route table goes to 127.0.0.1 at that host's port; a host that is not in the table gets
// "502 Bad Gateway" (and is logged too).
//
//   test_support::ConnectProxy proxy({{"notes.suite.test", server.port()}});
//   settings = webkit_network_proxy_settings_new(proxy.url().c_str(), nullptr);
//   ... proxy.targets() == {"notes.suite.test:443"} ...
//
// It runs on threads of its own; the destructor closes every tunnel and joins them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

class ConnectProxy {
 public:
  explicit ConnectProxy(std::map<std::string, std::uint16_t> routes);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:PORT".
  std::string url() const;
  std::uint16_t port() const;
  // Adds or replaces a route.
  void route(std::string host, std::uint16_t port);
  // The "host:port" of every CONNECT request received, in order.
  std::vector<std::string> targets() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
