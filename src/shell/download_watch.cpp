/*
 * Follows a download from a web view's context through its signals, from start to end. The start
 * either cancels it or stores a watch in the application's list and connects the remaining signals
 * with that watch as user data. The destination step lets the view's handler accept or refuse, a
 * failure only sets a flag, and the finish takes the watch off the list and reports the outcome
 * from that flag.
 */
#include "shell/download_watch.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <glib.h>

namespace shell {

gboolean Application::Download::decide_destination(WebKitDownload* d, gchar* suggested, gpointer data) {
  auto* h = static_cast<Download*>(data)->handlers;
  DownloadStart start;
  start.uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
  // The destination is asked for once the response is there.
  if (WebKitURIResponse* response = webkit_download_get_response(d))
    if (const char* served = webkit_uri_response_get_uri(response)) start.served_by = served;
  start.suggested_name = suggested ? suggested : "";
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  start.destination = std::filesystem::path(downloads ? downloads : g_get_home_dir()) /
                      start.suggested_name;
  // The path is tested after the handler has run, so the test applies to the destination as it
  // then stands.
  if (!h->on_download || !h->on_download(start) || !start.destination.is_absolute()) {
    webkit_download_cancel(d);
    return TRUE;
  }
  std::string dest = start.destination.string();
  webkit_download_set_destination(d, dest.c_str());
  return TRUE;
}

void Application::Download::on_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<Download*>(data)->failed = true;
}

// The engine keeps the download alive while it reports its end, so the watch (and its
// reference) can go here.
void Application::Download::on_finished(WebKitDownload* d, gpointer data) {
  auto& downloads = static_cast<Download*>(data)->app.downloads_;
  auto it =
      std::find_if(downloads.begin(), downloads.end(), [&](const auto& w) { return w.get() == data; });
  if (it == downloads.end()) return;
  // Ownership moves to a local before the erase, because the fields are still read below; the
  // watch dies on return, even when there is no end handler.
  std::unique_ptr<Download> watch = std::move(*it);
  downloads.erase(it);
  WebView::Handlers* h = watch->handlers;
  if (!h->on_download_end) return;
  DownloadEnd end;
  end.uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
  if (const char* dest = webkit_download_get_destination(d)) end.path = dest;
  // A cancelled download also emits "failed" before "finished", so a refused one ends with
  // succeeded false.
  end.succeeded = !watch->failed;
  h->on_download_end(end);
}

void Application::Download::started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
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
  // The signals can hold this raw address because the list owns the watch through a pointer.
  Download* watch = app->downloads_.back().get();
  g_signal_connect(download, "decide-destination", G_CALLBACK(&decide_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(&on_failed), watch);
  g_signal_connect(download, "finished", G_CALLBACK(&on_finished), watch);
}

}  // namespace shell
