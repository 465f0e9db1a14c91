// Single instance: the application's unique name on the session bus. The first process to take
// it runs; a later launch asks that one to activate and ends.
#include "shell/application.h"
#include "shell/window_icon.h"

#include <csignal>
#include <string>

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include "base/log/log.h"
#include "shell/gobject.h"
#include "shell/main_thread.h"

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

// The object path of an application's own D-Bus interface, as GApplication names it.
std::string object_path(const std::string& app_id) {
  std::string path = "/" + app_id;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

// Asks the first process to activate, with the activation token of this launch: on Wayland a
// window comes to the front only with one, and the launcher hands it to the process it starts
// (XDG_ACTIVATION_TOKEN). GTK hands on only the X11 startup identifier, under whose name the
// first process's GTK takes the token up. False when the call failed.
bool activate_with_token(GApplication* app, const std::string& app_id, const char* token) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (bus == nullptr) return false;
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&data, "{sv}", "desktop-startup-id", g_variant_new_string(token));
  g_variant_builder_add(&data, "{sv}", "activation-token", g_variant_new_string(token));
  GError* error = nullptr;
  VariantPtr reply{g_dbus_connection_call_sync(
      bus, app_id.c_str(), object_path(app_id).c_str(), "org.freedesktop.Application", "Activate",
      g_variant_new("(a{sv})", &data), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error)};
  if (!reply) {
    logger()->warn("activation avec jeton refusée : {}", take_error(error));
    return false;
  }
  return true;
}

gboolean exit_on_signal(gpointer self) {
  static_cast<Application*>(self)->request_exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void Application::activated(GApplication*, void* self) {
  auto* app = static_cast<Application*>(self);
  for (auto& h : app->second_launch_handlers_) h();
}

std::expected<Application::Registration, ShellError> Application::register_instance() {
  SHELL_ASSERT_MAIN_THREAD();
  // This launch's activation token, taken before GDK opens the display (on Wayland GDK takes it
  // out of the environment then).
  const char* launch_token = g_getenv("XDG_ACTIVATION_TOKEN");
  const std::string token = launch_token != nullptr ? launch_token : "";
  // The session bus is reached on GLib's worker thread while GTK opens the display here: the
  // registration below then finds the connection made, or waits for it. A second launch that
  // has no display still hands over; only the first instance needs one.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, nullptr, nullptr);
  // The windows carry the application id, which names the desktop entry: as the Wayland app id
  // (GTK takes the program name) and as both parts of WM_CLASS on X11 (GTK sets the class at its
  // start, so it is set again after).
  g_set_prgname(options_.app_id.c_str());
  const bool display = gtk_init_check(nullptr, nullptr);
  if (display) gdk_set_program_class(options_.app_id.c_str());
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &error))
    return std::unexpected(ShellError{ShellErrorKind::Registration, take_error(error)});
  if (g_application_get_is_remote(G_APPLICATION(app_.get()))) {
    // Another process holds the name: it shows itself, this one ends.
    if (token.empty() || !g_utf8_validate(token.c_str(), -1, nullptr) ||
        !activate_with_token(G_APPLICATION(app_.get()), options_.app_id, token.c_str()))
      g_application_activate(G_APPLICATION(app_.get()));
    if (GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)})
      g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    return Registration::HandedOver;
  }
  // The first instance: the display is needed from here on.
  if (!display) return std::unexpected(ShellError{ShellErrorKind::Window, "no display"});
  set_default_window_icon();
  registered_ = true;
  g_unix_signal_add(SIGTERM, &exit_on_signal, this);
  g_unix_signal_add(SIGINT, &exit_on_signal, this);
  return Registration::Primary;
}

void Application::on_second_launch(std::function<void()> handler) {
  second_launch_handlers_.push_back(std::move(handler));
}

bool Application::release_name() {
  SHELL_ASSERT_MAIN_THREAD();
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get()));
  if (bus == nullptr) return true;
  GError* error = nullptr;
  VariantPtr reply{g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", options_.app_id.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error)};
  if (!reply) {
    logger()->error("nom de l'application non rendu : {}", take_error(error));
    return false;
  }
  return true;
}

}  // namespace shell
