// The shell's failures: one kind per facility, with a snake_case code and a French text that
// says what failed, and the platform's own reason where it gave one.
#pragma once

#include <string>
#include <string_view>

namespace shell {

enum class ShellErrorKind {
  NoDataDir,     // the user's data folder cannot be determined
  Registration,  // the application could not be registered (session bus, unique name)
  Window,        // a window could not be made or found
  WebView,       // a web view could not be made, found or driven
  Menu,          // a menu or menu item could not be made, found or changed
  StatusIcon,    // the status-bar icon could not be made
  OpenUrl,       // the system handler could not be started for an address
  Restart,       // the application could not start itself again
  Thread,        // a thread could not be made
  Context,       // the built-in context could not be made
};

struct ShellError {
  ShellErrorKind kind;
  std::string detail;  // the platform's reason, or what was looked for; may be empty

  // "no_data_dir", "window", ...
  std::string_view code() const;
  // The French text, followed by " : " and the detail when there is one.
  std::string text() const;
};

}  // namespace shell
