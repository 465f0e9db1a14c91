#include "shell/opener.h"

#include <string>

#include <gio/gio.h>

namespace shell {

std::expected<void, ShellError> open_url(std::string_view url) {
  std::string text(url);
  gchar* scheme = g_uri_parse_scheme(text.c_str());
  if (scheme == nullptr)
    return std::unexpected(ShellError{ShellErrorKind::open_url, "no scheme"});
  g_free(scheme);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::string why = error && error->message ? error->message : "";
    if (error) g_error_free(error);
    return std::unexpected(ShellError{ShellErrorKind::open_url, why});
  }
  return {};
}

}  // namespace shell
