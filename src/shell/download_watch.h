// Internal to the shell: a download of any web context from its start to its end, held by the
// application while it is under way.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/application.h"
#include "shell/gobject.h"
#include "shell/web_view_handlers.h"

namespace shell {

// The web view's handlers that the download reports to, and whether the engine said it failed
// before it finished.
struct Application::Download {
  Download(Application& app, WebKitDownload* download, WebView::Handlers* handlers)
      : app(app), download(retain(download)), handlers(handlers) {}
  ~Download() { g_signal_handlers_disconnect_by_data(download.get(), this); }
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // The "download-started" signal of a web context whose user data is the application:
  // cancels a download of a web view that takes none, watches the others.
  static void started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  // The download's own signals; their user data is the watch.
  static gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer watch);
  static void on_failed(WebKitDownload* download, GError* error, gpointer watch);
  static void on_finished(WebKitDownload* download, gpointer watch);

  Application& app;
  GObjectPtr<WebKitDownload> download;
  WebView::Handlers* handlers;
  bool failed = false;
};

}  // namespace shell
