#include "shell/application.h"
#include "shell/window_icon.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include <fmt/format.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "base/log/log.h"
#include "base/uuid/uuid.h"
#include "config/config.h"
#include "config/sandbox.h"
#include "shell/gobject.h"
#include "shell/main_thread.h"
#include "shell/paths.h"
#include "shell/web_view_handlers.h"

namespace shell {

namespace {

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::shell::application");
  return log;
}

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "";
  if (error) g_error_free(error);
  return text;
}

// A sandbox build's product views reach the suite's hosts through the sandbox's proxy and
// accept the certificate that each of its servers presents (config/sandbox.h).
void reach_sandbox(WebKitWebContext* context) {
  const auto& web = config::sandbox::web();
  if (web.proxy.empty()) return;
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(web.proxy.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
  for (const auto& [host, pem] : web.certificates) {
    GObjectPtr<GTlsCertificate> cert{g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr)};
    if (cert) webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), host.c_str());
  }
}

GObjectPtr<WebKitWebsiteDataManager> data_manager_for(
    const std::optional<std::filesystem::path>& dir) {
  if (!dir) return GObjectPtr<WebKitWebsiteDataManager>{webkit_website_data_manager_new_ephemeral()};
  std::string data = dir->string();
  std::string cache = (*dir / "cache").string();
  GObjectPtr<WebKitWebsiteDataManager> manager{webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr)};
  std::string cookies = (*dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return manager;
}

}  // namespace

// A download from its start to its end: the web view's handlers that it reports to, and
// whether the engine said it failed before it finished.
struct Application::Download {
  Download(Application& app, WebKitDownload* download, WebView::Handlers* handlers)
      : app(app), download(retain(download)), handlers(handlers) {}
  ~Download() { g_signal_handlers_disconnect_by_data(download.get(), this); }
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  Application& app;
  GObjectPtr<WebKitDownload> download;
  WebView::Handlers* handlers;
  bool failed = false;
};

struct Application::Signals {
  static void activate(GApplication*, gpointer self) {
    auto* app = static_cast<Application*>(self);
    for (auto& h : app->second_launch_handlers_) h();
  }

  static void scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<Application*>(self);
    AssetResponse r;
    Handle<GUri, g_uri_unref> uri{g_uri_parse(
        webkit_uri_scheme_request_get_uri(request),
        static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), nullptr)};
    const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
    if (host != nullptr && config::LOCAL_HOST == host) {
      r = app->assets_.respond(g_uri_get_path(uri.get()));
    } else {
      r = app->assets_.respond("\x01");  // never a table path: the 404 answer
    }
    uri.reset();

    Handle<GBytes, g_bytes_unref> bytes{g_bytes_new(r.body.data(), r.body.size())};
    GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes.get())};
    GObjectPtr<WebKitURISchemeResponse> response{
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(r.body.size()))};
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status),
                                          r.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    for (const auto& [name, value] : r.headers)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  static void download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto* app = static_cast<Application*>(self);
    WebKitWebView* platform = webkit_download_get_web_view(download);
    WebView* view = nullptr;
    for (const auto& w : app->windows_)
      for (auto* v : w->web_views())
        if (v->platform_view() == platform) view = v;
    if (view == nullptr || !view->handlers_->on_download) {
      webkit_download_cancel(download);
      return;
    }
    app->downloads_.push_back(std::make_unique<Download>(*app, download, view->handlers_.get()));
    Download* watch = app->downloads_.back().get();
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer data) -> gboolean {
                       auto* h = static_cast<Download*>(data)->handlers;
                       DownloadStart start;
                       start.uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
                       start.suggested_name = suggested ? suggested : "";
                       const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
                       start.destination = std::filesystem::path(downloads ? downloads : g_get_home_dir()) /
                                           start.suggested_name;
                       if (!h->on_download || !h->on_download(start) ||
                           !start.destination.is_absolute()) {
                         webkit_download_cancel(d);
                         return TRUE;
                       }
                       std::string dest = start.destination.string();
                       webkit_download_set_destination(d, dest.c_str());
                       return TRUE;
                     }),
                     watch);
    g_signal_connect(download, "failed",
                     G_CALLBACK(+[](WebKitDownload*, GError*, gpointer data) {
                       static_cast<Download*>(data)->failed = true;
                     }),
                     watch);
    g_signal_connect(download, "finished", G_CALLBACK(&Signals::download_finished), watch);
  }

  // The engine keeps the download alive while it reports its end, so the watch (and its
  // reference) can go here.
  static void download_finished(WebKitDownload* d, gpointer data) {
    auto& downloads = static_cast<Download*>(data)->app.downloads_;
    auto it = std::find_if(downloads.begin(), downloads.end(),
                           [&](const auto& w) { return w.get() == data; });
    if (it == downloads.end()) return;
    std::unique_ptr<Download> watch = std::move(*it);
    downloads.erase(it);
    WebView::Handlers* h = watch->handlers;
    if (!h->on_download_end) return;
    DownloadEnd end;
    end.uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
    if (const char* dest = webkit_download_get_destination(d)) end.path = dest;
    end.succeeded = !watch->failed;
    h->on_download_end(end);
  }

  static gboolean unix_signal(gpointer self) {
    static_cast<Application*>(self)->request_exit(0);
    return G_SOURCE_CONTINUE;
  }
};

std::unique_ptr<Application> Application::create(Options options) {
  return std::unique_ptr<Application>(new Application(std::move(options)));
}

Application::Application(Options options)
    : options_(std::move(options)),
      assets_(options_.assets, options_.content_security_policy.empty()
                                   ? config::content_security_policy()
                                   : options_.content_security_policy),
      menu_(*this) {
  bind_main_thread();
  SHELL_ASSERT_MAIN_THREAD();
  if (options_.app_id.empty()) options_.app_id = std::string(config::IDENTIFIER);
  if (!options_.admission)
    options_.admission = [](std::string_view command, const Caller& caller) {
      return config::admits(command, caller.window_label, caller.origin);
    };
  app_.reset(gtk_application_new(options_.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  g_signal_connect(app_.get(), "activate", G_CALLBACK(&Signals::activate), this);
}

Application::~Application() {
  SHELL_ASSERT_MAIN_THREAD();
  windows_.clear();
  downloads_.clear();
  contexts_.clear();
  local_context_.reset();
  // A registered application keeps its bus name until the process ends; GLib has no way to
  // give it back early and warns when the object goes first: that reference is left to the
  // process.
  if (g_application_get_is_registered(G_APPLICATION(app_.get())))
    static_cast<void>(app_.release());
  app_.reset();
}

std::expected<Application::Registration, ShellError> Application::register_instance() {
  SHELL_ASSERT_MAIN_THREAD();
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &error))
    return std::unexpected(ShellError{ShellErrorKind::Registration, take_error(error)});
  if (g_application_get_is_remote(G_APPLICATION(app_.get()))) {
    // Another process holds the name: it shows itself, this one ends.
    g_application_activate(G_APPLICATION(app_.get()));
    if (GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)})
      g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    return Registration::HandedOver;
  }
  // The first instance: the display is needed from here on.
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(ShellError{ShellErrorKind::Window, "no display"});
  set_default_window_icon();
  registered_ = true;
  g_unix_signal_add(SIGTERM, &Signals::unix_signal, this);
  g_unix_signal_add(SIGINT, &Signals::unix_signal, this);
  return Registration::Primary;
}

void Application::on_second_launch(std::function<void()> handler) {
  second_launch_handlers_.push_back(std::move(handler));
}

void Application::on_window_event(std::function<void(Window&, WindowEvent&)> handler) {
  window_handlers_.push_back(std::move(handler));
}

void Application::on_menu_event(std::function<void(std::string_view)> handler) {
  menu_handlers_.push_back(std::move(handler));
}

std::expected<Window*, ShellError> Application::create_window(const config::WindowConfig& config) {
  SHELL_ASSERT_MAIN_THREAD();
  if (!registered_)
    return std::unexpected(ShellError{ShellErrorKind::Window, "application not registered"});
  if (window(config.label) != nullptr)
    return std::unexpected(
        ShellError{ShellErrorKind::Window, fmt::format("label in use: {}", config.label)});
  windows_.push_back(std::unique_ptr<Window>(new Window(*this, config)));
  if (menu_.installed()) menu_changed();
  return windows_.back().get();
}

Window* Application::window(std::string_view label) const {
  for (const auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

std::vector<Window*> Application::windows() const {
  std::vector<Window*> out;
  for (const auto& w : windows_) out.push_back(w.get());
  return out;
}

WebView* Application::web_view(std::string_view label) const {
  for (const auto& w : windows_)
    if (WebView* v = w->web_view(label)) return v;
  return nullptr;
}

void Application::forget_window(Window* window) {
  std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
}

void Application::dispatch_window_event(Window& window, WindowEvent& event) {
  for (auto& h : window_handlers_) h(window, event);
}

void Application::dispatch_menu_event(std::string_view id) {
  for (auto& h : menu_handlers_) h(id);
}

void Application::run_predefined(PredefinedAction action) {
  SHELL_ASSERT_MAIN_THREAD();
  Window* focused = nullptr;
  GtkWindow* active = gtk_application_get_active_window(app_.get());
  for (const auto& w : windows_)
    if (w->platform_window() == active) focused = w.get();
  switch (action) {
    case PredefinedAction::Quit: request_exit(0); break;
    case PredefinedAction::Minimize:
      if (focused) focused->minimize();
      break;
    case PredefinedAction::CloseWindow:
      if (focused) focused->request_close();
      break;
  }
}

std::string Application::local_url(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return fmt::format("{}/{}", config::LOCAL_ORIGIN, path);
}

WebKitWebContext* Application::local_web_context() {
  SHELL_ASSERT_MAIN_THREAD();
  if (local_context_) return local_context_.get();
  local_context_.reset(webkit_web_context_new_with_website_data_manager(
      data_manager_for(options_.local_data_dir).get()));
  WebKitWebContext* context = local_context_.get();
  std::string scheme(config::LOCAL_SCHEME);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &Signals::scheme_request, this,
                                         nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(&Signals::download_started), this);
  return context;
}

WebKitWebContext* Application::web_context_for(const std::optional<std::filesystem::path>& dir) {
  SHELL_ASSERT_MAIN_THREAD();
  std::string key = dir ? dir->string() : "";
  if (auto it = contexts_.find(key); it != contexts_.end()) return it->second.get();
  GObjectPtr<WebKitWebContext> context{
      webkit_web_context_new_with_website_data_manager(data_manager_for(dir).get())};
  g_signal_connect(context.get(), "download-started", G_CALLBACK(&Signals::download_started),
                   this);
  if constexpr (config::sandbox::enabled) reach_sandbox(context.get());
  return contexts_.emplace(key, std::move(context)).first->second.get();
}

namespace {

// A store's folder is named by its identifier's canonical text form (lower-case, hyphenated).
std::string uuid_text(const Application::DataStoreId& id) { return base::uuid::Uuid(id).to_string(); }

std::optional<Application::DataStoreId> uuid_bytes(std::string_view text) {
  auto id = base::uuid::Uuid::parse(text);
  if (!id || id->to_string() != text) return std::nullopt;
  return id->bytes();
}

}  // namespace

std::expected<std::filesystem::path, ShellError> Application::data_store_dir(
    const DataStoreId& id) const {
  std::filesystem::path root;
  if (options_.data_stores_dir) {
    root = *options_.data_stores_dir;
  } else {
    auto base = app_data_dir();
    if (!base) return std::unexpected(base.error());
    root = *base / "stores";
  }
  return root / uuid_text(id);
}

std::expected<std::vector<Application::DataStoreId>, ShellError> Application::data_stores() const {
  auto any = data_store_dir(DataStoreId{});
  if (!any) return std::unexpected(any.error());
  std::vector<DataStoreId> out;
  std::error_code ec;
  auto root = any->parent_path();
  if (!std::filesystem::exists(root, ec)) return out;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    if (!entry.is_directory()) continue;
    if (auto id = uuid_bytes(entry.path().filename().string())) out.push_back(*id);
  }
  if (ec) return std::unexpected(ShellError{ShellErrorKind::WebView, ec.message()});
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<void, ShellError> Application::remove_data_store(const DataStoreId& id) {
  SHELL_ASSERT_MAIN_THREAD();
  auto dir = data_store_dir(id);
  if (!dir) return std::unexpected(dir.error());
  std::string key = dir->string();
  if (auto it = contexts_.find(key); it != contexts_.end()) {
    for (const auto& w : windows_)
      for (auto* v : w->web_views())
        if (webkit_web_view_get_context(v->platform_view()) == it->second.get())
          return std::unexpected(
              ShellError{ShellErrorKind::WebView, "store in use by " + v->label()});
    // The engine's copy goes with its context; a later web view starts from the disk.
    contexts_.erase(it);
  }
  std::error_code ec;
  std::filesystem::remove_all(*dir, ec);
  if (ec) return std::unexpected(ShellError{ShellErrorKind::WebView, ec.message()});
  return {};
}

void Application::emit_to(std::string_view label, std::string_view event,
                          base::json::Json payload) {
  post_to_main([this, label = std::string(label), event = std::string(event),
                payload = std::move(payload)] {
    if (WebView* v = web_view(label)) v->emit(event, payload);
  });
}

int Application::run(std::function<void(RunEvent&)> handler) {
  SHELL_ASSERT_MAIN_THREAD();
  run_handler_ = std::move(handler);
  while (!exit_code_) g_main_context_iteration(nullptr, TRUE);
  RunEvent done{RunEvent::Kind::Exit, *exit_code_};
  if (run_handler_) run_handler_(done);
  return *exit_code_;
}

void Application::request_exit(int code) {
  post_to_main([this, code] {
    if (exit_code_) return;
    RunEvent event{RunEvent::Kind::ExitRequested, code};
    if (run_handler_) run_handler_(event);
    if (event.prevent_exit) return;
    exit_code_ = code;
    g_main_context_wakeup(nullptr);
  });
}

void Application::restart() {
  post_to_main([this] {
    restart_ = true;
    request_exit(0);
  });
}

bool Application::release_name() {
  SHELL_ASSERT_MAIN_THREAD();
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get()));
  if (bus == nullptr) return true;
  GError* error = nullptr;
  VariantPtr reply{g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ReleaseName", g_variant_new("(s)", options_.app_id.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error)};
  if (!reply) {
    logger()->error("nom de l'application non rendu : {}", take_error(error));
    return false;
  }
  return true;
}

void Application::exec_restart(const std::filesystem::path& program) {
  // The new program must find the unique name free, or it would hand itself over to this one.
  release_name();
  char** argv = options_.argv;
  char* fallback[] = {const_cast<char*>("morvelin-desktop"), nullptr};
  if (argv == nullptr || argv[0] == nullptr) argv = fallback;
  execv(program.c_str(), argv);
  logger()->error("redémarrage impossible : {}", g_strerror(errno));
}

}  // namespace shell
