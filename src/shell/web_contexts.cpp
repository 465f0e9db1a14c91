// The web engine's contexts: the local web UI's own, which serves the local scheme, and one per
// website data folder for the product views.
#include "shell/application.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "base/log/log.h"
#include "config/config.h"
#include "config/sandbox.h"
#include "journal/private_file.h"
#include "shell/download_watch.h"
#include "shell/gobject.h"
#include "shell/main_thread.h"
#include "shell/paths.h"

namespace shell {

namespace {

// A sandbox build's product views reach the suite's hosts through the sandbox's proxy and
// accept the certificate that each of its servers presents (config/sandbox.h).
void reach_sandbox(WebKitWebContext* context) {
  const auto& web = config::sandbox::web();
  // Without a proxy there is nothing to redirect: the context keeps its default network settings
  // and no certificate is registered.
  if (web.proxy.empty()) return;
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(web.proxy.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  // The data manager does not take over the settings, so they are freed here once it has read
  // them.
  webkit_network_proxy_settings_free(settings);
  for (const auto& [host, pem] : web.certificates) {
    GObjectPtr<GTlsCertificate> cert{g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr)};
    // A text that does not parse gives null and only that host is skipped; the loop goes on with
    // the rest.
    if (cert) webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), host.c_str());
  }
}

namespace fs = std::filesystem;

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::shell::web_contexts");
  return log;
}

// The engine's folders inside a website data folder, and its cookie file.
constexpr const char* kCacheFolder = "cache";
constexpr const char* kStorageFolder = "storage";
constexpr const char* kCookieFile = "cookies.sqlite";

bool is_within(const fs::path& dir, const fs::path& top) {
  fs::path rel = dir.lexically_normal().lexically_relative(top.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

// An empty cookie file made 0600 when there is none (SQLite keeps the mode of a database it
// opens, and gives its journal the same), or an existing one set to 0600; a link there is
// refused, not followed.
bool make_private_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    logger()->warn("fichier privé {} : {}", path.string(), std::strerror(errno));
    return false;
  }
  bool ok = ::fchmod(fd, 0600) == 0;
  if (!ok) logger()->warn("droits de {} : {}", path.string(), std::strerror(errno));
  ::close(fd);
  return ok;
}

// Makes every folder from `top` down to `dir` (both included) private, then the engine's
// folders in `dir` and its cookie file, before the engine is given `dir`: it would create them
// open to every user of the machine (0755 and 0644 under the usual umask). A folder outside
// `top` is made private alone.
bool prepare_private_folder(const fs::path& top, const fs::path& dir) {
  std::vector<fs::path> folders;
  if (is_within(dir, top)) {
    fs::path level = top;
    folders.push_back(level);
    for (const auto& part : dir.lexically_normal().lexically_relative(top.lexically_normal())) {
      if (part == ".") continue;
      level /= part;
      folders.push_back(level);
    }
  } else {
    folders.push_back(dir);
  }
  folders.push_back(dir / kCacheFolder);
  folders.push_back(dir / kStorageFolder);
  for (const auto& folder : folders) {
    if (auto made = journal::create_private_dir(folder); !made) {
      logger()->warn("dossier privé {} : {}", folder.string(), made.error().text());
      return false;
    }
  }
  return make_private_file(dir / kCookieFile);
}

GObjectPtr<WebKitWebsiteDataManager> data_manager_for(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return GObjectPtr<WebKitWebsiteDataManager>{webkit_website_data_manager_new_ephemeral()};
  std::string data = dir->string();
  std::string cache = (*dir / kCacheFolder).string();
  GObjectPtr<WebKitWebsiteDataManager> manager{webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr)};
  std::string cookies = (*dir / kCookieFile).string();
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return manager;
}

}  // namespace

// The top of the private folders above a website data folder: the shell's data folder, or the
// stores folder that the options name, whichever holds it.
std::filesystem::path Application::private_top(const std::filesystem::path& dir) const {
  if (auto base = app_data_dir(); base && is_within(dir, *base)) return *base;
  if (options_.data_stores_dir && is_within(dir, *options_.data_stores_dir))
    return *options_.data_stores_dir;
  return dir;
}

WebKitWebContext* Application::local_web_context() {
  SHELL_ASSERT_MAIN_THREAD();
  if (local_context_) return local_context_.get();
  if (options_.local_data_dir &&
      !prepare_private_folder(private_top(*options_.local_data_dir), *options_.local_data_dir))
    return nullptr;
  local_context_.reset(
      webkit_web_context_new_with_website_data_manager(data_manager_for(options_.local_data_dir).get()));
  WebKitWebContext* context = local_context_.get();
  std::string scheme(config::LOCAL_SCHEME);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &Application::serve_local, this,
                                         nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(&Download::started), this);
  return context;
}

WebKitWebContext* Application::web_context_for(const std::optional<std::filesystem::path>& dir) {
  SHELL_ASSERT_MAIN_THREAD();
  std::string key = dir ? dir->string() : "";
  if (auto it = contexts_.find(key); it != contexts_.end()) return it->second.get();
  if (dir && !prepare_private_folder(private_top(*dir), *dir)) return nullptr;
  GObjectPtr<WebKitWebContext> context{
      webkit_web_context_new_with_website_data_manager(data_manager_for(dir).get())};
  g_signal_connect(context.get(), "download-started", G_CALLBACK(&Download::started), this);
  if constexpr (config::sandbox::enabled) reach_sandbox(context.get());
  return contexts_.emplace(key, std::move(context)).first->second.get();
}

}  // namespace shell
