// The baseline of the start-up benchmark: a bare GTK window with one WebKitGTK view that loads
// the web UI's page from a custom scheme, as the shell does, with nothing else (no bridge, no
// single-instance registration, no application state). Files are read from the source tree at
// start: web/ and the fonts under the names that the build gives them (tools/web_fonts.txt).
//
//   bare_webview <source folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const fs::path root = argv[1];
  // Keys are paths relative to web/ with forward slashes and a leading one, the form a request
  // path has: web/css/a.css becomes "/css/a.css".
  for (const auto& e : fs::recursive_directory_iterator(root / "web"))
    if (e.is_regular_file())
      g_files["/" + fs::relative(e.path(), root / "web").generic_string()] = read(e.path());
  std::ifstream list(root / "tools" / "web_fonts.txt");
  for (std::string line; std::getline(list, line);) {
    auto bar = line.find('|');
    // An entry reads name|path, and blank lines, # lines and lines without a bar are skipped. For
    // example, "a.woff2|pkg/a.woff2" is read from node_modules/pkg/a.woff2 and served as a.woff2
    // in the fonts folder.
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
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  // This only starts the load; serve answers it once gtk_main runs. It looks up the path alone and
  // ignores the host.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
