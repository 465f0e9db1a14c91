// The local web UI's scheme: "morvelin://localhost/<path>" answered from the asset table, with
// the content security policy and the other headers that the table gives.
#include "shell/application.h"

#include <string>

#include <fmt/format.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "config/config.h"
#include "shell/gobject.h"

namespace shell {

// Leading slashes go because the format adds its own: "/a.html" and "a.html" both give the origin
// plus "/a.html".
std::string Application::local_url(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return fmt::format("{}/{}", config::LOCAL_ORIGIN, path);
}

void Application::serve_local(WebKitURISchemeRequest* request, void* self) {
  auto* app = static_cast<Application*>(self);
  AssetResponse r;
  // The path stays percent-encoded, so the asset table is asked for it undecoded. An address that
  // does not parse leaves uri null and takes the 404 branch.
  Handle<GUri, g_uri_unref> uri{
      g_uri_parse(webkit_uri_scheme_request_get_uri(request),
                  static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), nullptr)};
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  if (host != nullptr && config::LOCAL_HOST == host) {
    r = app->assets_.respond(g_uri_get_path(uri.get()));
  } else {
    r = app->assets_.respond("\x01");  // never a table path: the 404 answer
  }
  // The host and path strings belong to uri, so neither may be used after this.
  uri.reset();

  // g_bytes_new copies the body: WebKit may still read the stream after this function has returned
  // and r is gone.
  Handle<GBytes, g_bytes_unref> bytes{g_bytes_new(r.body.data(), r.body.size())};
  GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes.get())};
  GObjectPtr<WebKitURISchemeResponse> response{
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(r.body.size()))};
  // The reason phrase knows two cases only: a status other than 200 is sent as "Not Found".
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

}  // namespace shell
