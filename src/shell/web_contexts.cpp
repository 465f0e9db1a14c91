// The web engine's contexts: the local web UI's own, which serves the local scheme, and one per
// website data folder for the product views.
#include "shell/application.h"

#include <string>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "config/config.h"
#include "config/sandbox.h"
#include "shell/download_watch.h"
#include "shell/gobject.h"
#include "shell/main_thread.h"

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

// For a folder /d/app the cache goes to /d/app/cache and the cookies to /d/app/cookies.sqlite.
GObjectPtr<WebKitWebsiteDataManager> data_manager_for(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return GObjectPtr<WebKitWebsiteDataManager>{webkit_website_data_manager_new_ephemeral()};
  std::string data = dir->string();
  std::string cache = (*dir / "cache").string();
  GObjectPtr<WebKitWebsiteDataManager> manager{webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr)};
  std::string cookies = (*dir / "cookies.sqlite").string();
  // The base directories alone do not make cookies persistent: WebKit keeps them in memory until
  // the cookie manager is given a file.
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return manager;
}

}  // namespace

WebKitWebContext* Application::local_web_context() {
  SHELL_ASSERT_MAIN_THREAD();
  if (local_context_) return local_context_.get();
  // The context holds its own reference to the data manager, so the temporary one may go at the
  // end of the statement.
  local_context_.reset(
      webkit_web_context_new_with_website_data_manager(data_manager_for(options_.local_data_dir).get()));
  WebKitWebContext* context = local_context_.get();
  std::string scheme(config::LOCAL_SCHEME);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Registered before the context is handed out, so the first load already finds its handler. It
  // receives `this`, so the application must outlive the context's requests.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &Application::serve_local, this,
                                         nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(&Download::started), this);
  return context;
}

WebKitWebContext* Application::web_context_for(const std::optional<std::filesystem::path>& dir) {
  SHELL_ASSERT_MAIN_THREAD();
  std::string key = dir ? dir->string() : "";
  // Folders are compared as text: the same folder spelled in two ways gets two contexts. Views
  // without a folder share one.
  if (auto it = contexts_.find(key); it != contexts_.end()) return it->second.get();
  GObjectPtr<WebKitWebContext> context{
      webkit_web_context_new_with_website_data_manager(data_manager_for(dir).get())};
  g_signal_connect(context.get(), "download-started", G_CALLBACK(&Download::started), this);
  // Done before the context is returned, so that its first request already uses the proxy.
  if constexpr (config::sandbox::enabled) reach_sandbox(context.get());
  return contexts_.emplace(key, std::move(context)).first->second.get();
}

}  // namespace shell
