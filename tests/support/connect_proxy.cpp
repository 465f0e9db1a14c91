/*
 * One thread accepts loopback connections and starts another for each client; that one reads the
 * request head, looks the host up in the route table, dials the local port and copies bytes both
 * ways until either side ends. These threads and the test share the routes, the target log and the
 * lists of open sockets and threads, all under one mutex. Teardown relies on order: the acceptor
 * ends first, then the sockets are shut down, then the tunnel threads are joined.
 */
#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

// Loops because send may take only part of the data. With MSG_NOSIGNAL a closed peer gives a false
// return instead of a SIGPIPE that could end the test process.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct ConnectProxy::Impl {
  // Set, like port, before the acceptor starts, so both are read without the mutex.
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::map<std::string, std::uint16_t> routes;
  std::vector<std::string> targets;
  std::vector<int> open_fds;
  std::vector<std::thread> threads;
  std::thread acceptor;

  void track(int fd) {
    std::lock_guard lock(mutex);
    open_fds.push_back(fd);
  }
  void untrack_and_close(int fd) {
    {
      std::lock_guard lock(mutex);
      // Off the list before the close: the number can be reused at once, and the destructor must
      // not shut down an unrelated descriptor.
      std::erase(open_fds, fd);
    }
    ::close(fd);
  }

  void accept_loop() {
    while (!stopping) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      track(fd);
      // Taken only after track has released the same mutex, which is not recursive.
      std::lock_guard lock(mutex);
      threads.emplace_back([this, fd] { tunnel(fd); });
    }
  }

  void tunnel(int client) {
    // The request head, up to the blank line.
    std::string head;
    char c;
    // Reads byte by byte so that nothing after the blank line is consumed; those bytes belong to
    // the tunnel and are read by the copy loop.
    while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, &c, 1, 0);
      if (n <= 0) return untrack_and_close(client);
      head.push_back(c);
    }
    std::string line = head.substr(0, head.find("\r\n"));
    std::string target;
    // For "CONNECT notes.suite.test:443 HTTP/1.1" the second space is at 28, so 20 characters from
    // 8 give "notes.suite.test:443"; the host is then cut at the last colon.
    if (line.starts_with("CONNECT ")) target = line.substr(8, line.find(' ', 8) - 8);
    std::string host = target.substr(0, target.rfind(':'));
    std::uint16_t port = 0;
    {
      std::lock_guard lock(mutex);
      targets.push_back(target);
      if (auto it = routes.find(host); it != routes.end()) port = it->second;
    }
    // Port 0 means no route; a failed connection ends in the same 502.
    int upstream = port ? connect_loopback(port) : -1;
    if (upstream < 0) {
      const char* refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      write_all(client, refusal, std::strlen(refusal));
      return untrack_and_close(client);
    }
    track(upstream);
    const char* ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (write_all(client, ok, std::strlen(ok))) {
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      char buffer[16384];
      bool open = true;
      while (open && !stopping) {
        // The 200 ms limit lets an idle tunnel notice stopping.
        if (::poll(fds, 2, 200) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2 && open; ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
          if (n <= 0 || !write_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(n))) open = false;
        }
      }
    }
    untrack_and_close(upstream);
    untrack_and_close(client);
  }
};

ConnectProxy::ConnectProxy(std::map<std::string, std::uint16_t> routes) : impl_(new Impl) {
  impl_->routes = std::move(routes);
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one, which getsockname reads back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (impl_->listener < 0 ||
      ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listener, 64) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("connect proxy: cannot listen");
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  impl_->stopping = true;
  ::shutdown(impl_->listener, SHUT_RDWR);
  // Joined before the listener is closed and the threads are collected: after this no tunnel can
  // be added.
  impl_->acceptor.join();
  ::close(impl_->listener);
  {
    std::lock_guard lock(impl_->mutex);
    // Only wakes blocked calls; each tunnel thread still closes its own descriptors.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    threads = std::move(impl_->threads);
  }
  // Joined without the mutex, which the tunnels need in untrack_and_close.
  for (auto& t : threads) t.join();
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::uint16_t ConnectProxy::port() const { return impl_->port; }

void ConnectProxy::route(std::string host, std::uint16_t port) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::move(host)] = port;
}

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

}  // namespace test_support
