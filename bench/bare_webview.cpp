// The baseline of the start-up benchmark: a bare GTK window with one WebKitGTK view that loads
// the web UI's page from a custom scheme, as the shell does, painted as the shell paints it
// (shell::gpu_rendering_available), with the shell's page script and a script-message handler
// that answers every call at once with an empty result; nothing else (no commands, no
// single-instance registration, no application state). Files are read from the source tree at
// start: web/ and the fonts under the names that the build gives them (tools/web_fonts.txt).
// With BARE_CALL_LOG set, each call is appended to that file as "<CLOCK_MONOTONIC ns> <command>".
//
//   bare_webview <source folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "shell/bridge_script.h"
#include "shell/web_view.h"

namespace fs = std::filesystem;

namespace {

// Request path to file bytes, filled in main before the page load starts. serve hands out pointers
// into these strings without copying, so entries must not change or be erased once the main loop
// runs.
std::map<std::string, std::string> g_files;  // "/index.html" -> bytes

// Reads the whole file in binary mode, so the bytes and their count stay exact. A file that cannot
// be opened gives an empty string, not an error.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Chosen by a case-sensitive match on the end of the path: "/index.html" gives text/html, while an
// unlisted ending falls through to the generic binary type.
const char* type_of(const std::string& path) {
  auto ends = [&](const char* s) { return path.ends_with(s); };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

// The adjacent literals join into one header value, so the space that ends each piece but the last
// keeps the directives apart.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; "
    "img-src 'self' data:; connect-src ipc:; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// Runs from the GTK main loop for each request to the scheme. Every path through it finishes the
// request exactly once, with an error or with a response.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  // The map holds no key for the folder itself, so an empty path or "/" is turned into the page's
  // own key before the lookup.
  if (path.empty() || path == "/") path = "/index.html";
  auto it = g_files.find(path);
  if (it == g_files.end()) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // The null destroy function leaves the bytes owned by g_files: the stream only borrows them and
  // may still be read after this function returns.
  GInputStream* body = g_memory_input_stream_new_from_data(
      it->second.data(), static_cast<gssize>(it->second.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(body, static_cast<gint64>(it->second.size()));
  webkit_uri_scheme_response_set_content_type(response, type_of(path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kPolicy);
  // The response takes ownership of the headers, so they are not freed below, unlike the response
  // and the stream, whose local references are dropped.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

// Every call is answered with {"ok": null}: the page goes on as it would after real answers.
gboolean answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                gpointer log) {
  if (log != nullptr) {
    JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
    char* name = jsc_value_to_string(cmd);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(static_cast<FILE*>(log), "%lld %s\n",
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, name);
    std::fflush(static_cast<FILE*>(log));
    g_free(name);
    g_object_unref(cmd);
  }
  JSCValue* v = jsc_value_new_from_json(jsc_value_get_context(message), R"({"ok":null})");
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

void paint_background(GtkWidget* window, gpointer view) {
  GdkRGBA ground{1, 1, 1, 1};
  if (!gtk_style_context_lookup_color(gtk_widget_get_style_context(window), "theme_bg_color", &ground))
    ground = GdkRGBA{1, 1, 1, 1};
  ground.alpha = 1;
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &ground);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const fs::path root = argv[1];
  for (const auto& e : fs::recursive_directory_iterator(root / "web"))
    if (e.is_regular_file())
      g_files["/" + fs::relative(e.path(), root / "web").generic_string()] = read(e.path());
  std::ifstream list(root / "tools" / "web_fonts.txt");
  for (std::string line; std::getline(list, line);) {
    auto bar = line.find('|');
    if (line.empty() || line[0] == '#' || bar == std::string::npos) continue;
    g_files["/morvelin/fonts/" + line.substr(0, bar)] =
        read(root / "node_modules" / line.substr(bar + 1));
  }

  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Painted as the shell paints its own view: by the processor without a graphics device, over
  // the window's background colour (the page itself is transparent).
  const bool cpu_painting = !shell::gpu_rendering_available();
  WebKitSettings* settings = webkit_settings_new();
  if (cpu_painting)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script(shell::kBridgeScript);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  FILE* log = nullptr;
  if (const char* path = std::getenv("BARE_CALL_LOG"); path != nullptr && *path != '\0')
    log = std::fopen(path, "a");
  const std::string handler(shell::kBridgeHandlerName);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(answer), log);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                            settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (cpu_painting) {
    paint_background(window, view);
    g_signal_connect(window, "style-updated", G_CALLBACK(paint_background), view);
  } else {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
