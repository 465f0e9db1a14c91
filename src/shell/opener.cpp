/*
 * Opens addresses with the desktop's default handler through GIO, either by giving it the address
 * itself or by giving it a local page that forwards there. The second way makes a fresh folder,
 * writes the page into it and launches the https handler on the page's file: address. From the
 * moment the folder exists a PrivatePage owns it, so an early return removes what was made, and
 * success hands that duty to the caller. Failures come back as OpenUrl errors with a short detail.
 */
#include "shell/opener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <gio/gio.h>

#include "shell/gobject.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPageName = "ouvrir.html";

ShellError failure(std::string detail) { return ShellError{ShellErrorKind::OpenUrl, std::move(detail)}; }

// Takes over `error` and frees it, so the caller must not use it afterwards; null gives an empty
// text.
std::string error_text(GError* error) {
  std::string why = error && error->message ? error->message : "";
  if (error) g_error_free(error);
  return why;
}

// The address as the text of an HTML attribute.
std::string attribute(std::string_view text) {
  // A single pass, so the ampersand of an escape is not escaped again: a&b<c becomes a&amp;b&lt;c.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string forwarding_page(std::string_view url) {
  const std::string target = attribute(url);
  return "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
         "<meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         target +
         "\">"
         "<title>Connexion</title></head>\n<body><p><a href=\"" +
         target + "\">Continuer vers la connexion</a></p></body></html>\n";
}

// write may take only part of the bytes: if 100 of 300 are taken, the loop goes on with the other
// 200. A result of 0 counts as a failure, or the loop might never end.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, ShellError> open_url(std::string_view url) {
  std::string text(url);
  gchar* scheme = g_uri_parse_scheme(text.c_str());
  if (scheme == nullptr) return std::unexpected(failure("no scheme"));
  g_free(scheme);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error))
    return std::unexpected(failure(error_text(error)));
  return {};
}

PrivatePage& PrivatePage::operator=(PrivatePage&& other) noexcept {
  if (this != &other) {
    // `gone` takes the folder held so far and removes it at the end of this block; folder_ then
    // already names the other page's folder.
    PrivatePage gone(std::move(*this));
    folder_ = std::exchange(other.folder_, {});
  }
  return *this;
}

PrivatePage::~PrivatePage() {
  // A moved-from page has an empty folder and removes nothing. The file goes first, because
  // fs::remove takes a directory only when it is empty.
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove(folder_ / kPageName, ec);
  fs::remove(folder_, ec);
}

fs::path PrivatePage::path() const { return folder_ / kPageName; }

std::expected<PrivatePage, ShellError> open_private_url(std::string_view url) {
  const std::string text(url);
  gchar* scheme = g_uri_parse_scheme(text.c_str());
  const bool https = scheme != nullptr && std::strcmp(scheme, "https") == 0;
  g_free(scheme);
  if (!https) return std::unexpected(failure("not an https address"));

  // mkdtemp makes the folder with mode 0700, under a name nobody can foresee. Without
  // XDG_RUNTIME_DIR, GLib names the user's cache folder, which may not exist yet.
  const char* runtime = g_get_user_runtime_dir();
  (void)g_mkdir_with_parents(runtime, 0700);
  // mkdtemp replaces the six X in place, so this string holds the real folder name afterwards.
  std::string folder = (fs::path(runtime) / "morvelin-ouvrir-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr)
    return std::unexpected(failure(std::string("folder: ") + std::strerror(errno)));
  PrivatePage page{fs::path(folder)};

  const fs::path file = page.path();
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(failure(std::string("page: ") + std::strerror(errno)));
  // The umask can take bits away from the mode given to open; fchmod sets exactly 0600 before
  // anything is written.
  const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, forwarding_page(url));
  // close comes first in the test so that the descriptor is released even when writing failed.
  if (::close(fd) != 0 || !written) return std::unexpected(failure("page not written"));

  // The browser is the handler of https addresses; it is given the page's address, which
  // names nothing but the private folder.
  GObjectPtr<GAppInfo> browser{g_app_info_get_default_for_uri_scheme("https")};
  if (!browser) return std::unexpected(failure("no handler for https"));
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  GList uris{uri, nullptr, nullptr};
  GError* error = nullptr;
  const bool started = uri != nullptr && g_app_info_launch_uris(browser.get(), &uris, nullptr, &error);
  g_free(uri);
  if (!started) return std::unexpected(failure(error_text(error)));
  return page;
}

}  // namespace shell
