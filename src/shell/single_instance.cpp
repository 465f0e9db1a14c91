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
  // The session bus is reached on GLib's worker thread while GTK opens the display here: the
  // registration below then finds the connection made, or waits for it. A second launch that
  // has no display still hands over; only the first instance needs one.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, nullptr, nullptr);
  const bool display = gtk_init_check(nullptr, nullptr);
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
