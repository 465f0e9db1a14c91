// Opening an address with the desktop's own handler for it (the default browser for https),
// as the desktop does for a click on a link: the handler is started directly, never through a
// shell command line.
//
//   shell::open_url("https://lorvek.example/aide");               // nothing secret in it
//   auto page = shell::open_private_url(start_address);          // carries a sign-in's secrets
//   if (!page) fail(page.error());
//   wait_for_the_browser();                                       // then `page` is dropped
//
// A started program's arguments can be read by every local user (/proc/PID/cmdline) for as
// long as it runs. `open_private_url` therefore never hands the address itself to the
// browser: it writes a page that forwards to it, readable by this user alone, and opens that.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

#include "shell/error.h"

namespace shell {

// Any thread. Fails when the address has no scheme, or no handler could be started for it.
std::expected<void, ShellError> open_url(std::string_view url);

// The forwarding page of one open_private_url; removes it (and its folder) when dropped.
class PrivatePage {
 public:
  explicit PrivatePage(std::filesystem::path folder) : folder_(std::move(folder)) {}
  PrivatePage(PrivatePage&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
  PrivatePage& operator=(PrivatePage&& other) noexcept;
  PrivatePage(const PrivatePage&) = delete;
  PrivatePage& operator=(const PrivatePage&) = delete;
  ~PrivatePage();

  // The page's file.
  std::filesystem::path path() const;

 private:
  std::filesystem::path folder_;
};

// Any thread. Opens an https address whose text must stay private (a sign-in's state, PKCE
// challenge or nonce) in the default browser: writes a page that forwards to `url` into a new
// folder of mode 0700 under the user's runtime folder ($XDG_RUNTIME_DIR), the file of mode
// 0600, and starts the desktop's handler for https with the page's file: address, which names
// only that folder. Keep the result until the browser has followed the page (for a sign-in:
// until its wait has ended). Fails with `open_url` when the address is not https, the page
// cannot be written or no browser could be started; nothing is left behind then.
std::expected<PrivatePage, ShellError> open_private_url(std::string_view url);

}  // namespace shell
