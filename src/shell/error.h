// The shell's failures: one kind per facility, with a snake_case code and a French text that
// says what failed, and the platform's own reason where it gave one.
#pragma once

#include <string>
#include <string_view>

namespace shell {

enum class ShellErrorKind {
  no_data_dir,     // the user's data folder cannot be determined
  registration,    // the application could not be registered (session bus, unique name)
  window,          // a window could not be made or found
  web_view,        // a web view could not be made, found or driven
  menu,            // a menu or menu item could not be made, found or changed
  status_icon,     // the status-bar icon could not be made
  open_url,        // the system handler could not be started for an address
  restart,         // the application could not start itself again
  thread,          // a thread could not be made
  context,         // the built-in context could not be made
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
