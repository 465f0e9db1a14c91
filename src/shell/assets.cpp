/*
 * Answers requests for embedded files: a request path is percent-decoded, looked up by binary
 * search in a sorted table, decompressed and given a MIME type from its extension. A step that
 * fails leaves no body, and a request without a body becomes a plain-text 404. The server holds
 * only a view of the table, so the table must stay alive and sorted while it serves. Nothing is
 * cached: each request for a file decompresses it again.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <brotli/decode.h>

#include "base/text/ascii.h"

namespace shell {

namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<MimeEntry, 18> kMimeTypes = {{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/vnd.microsoft.icon"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
}};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a request path; nullopt for a broken escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Both digits must exist before they are read: in "/index.html%" the '%' is at index 11 of 12,
    // and 13 >= 12 refuses the path.
    if (i + 2 >= in.size()) return std::nullopt;
    int hi = hex_value(in[i + 1]);
    int lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2E" gives 2 * 16 + 14 = 46, a dot.
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out += c;
    // Together with the loop's own step this passes the whole escape, so decoded text is not
    // decoded again: "%252E" becomes "%2E".
    i += 2;
  }
  return out;
}

}  // namespace

std::string_view mime_type(std::string_view path) {
  auto slash = path.rfind('/');
  // Looking for the dot only after the last slash keeps "/dir.v2/file" from getting the extension
  // "v2/file".
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  auto ext = name.substr(dot + 1);
  for (const auto& m : kMimeTypes)
    if (base::text::ascii_iequals(m.extension, ext)) return m.type;
  return "application/octet-stream";
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written. A stream holding more
  // than `size` bytes makes the decoder fail; a shorter one is caught by the comparison below.
  std::size_t decoded = asset.size;
  // An empty file is still one (tiny) stream; the output buffer must not be null.
  std::uint8_t empty = 0;
  auto* dst = asset.size ? reinterpret_cast<std::uint8_t*>(out.data()) : &empty;
  if (BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded, dst) !=
      BROTLI_DECODER_RESULT_SUCCESS)
    return std::nullopt;
  if (decoded != asset.size) return std::nullopt;
  return out;
}

std::string entry_page(std::string_view configured) {
#if defined(LORVEK_TEST_PAGES) && LORVEK_TEST_PAGES
  if (const char* page = std::getenv("LORVEK_TEST_PAGE"); page != nullptr && *page != '\0') return page;
#endif
  return std::string(configured);
}

AssetServer::AssetServer(std::span<const Asset> assets, std::string content_security_policy)
    : assets_(assets), csp_(std::move(content_security_policy)) {}

const Asset* AssetServer::find(std::string_view path) const {
  auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  // lower_bound gives the first entry not less than `path`, which may be a different one, hence
  // the equality check.
  if (it == assets_.end() || std::string_view(it->path) != path) return nullptr;
  return &*it;
}

AssetResponse AssetServer::respond(std::string_view raw_path) const {
  AssetResponse r;
  r.headers.emplace_back("Content-Security-Policy", csp_);
  auto path = percent_decode(raw_path);
  if (path && (path->empty() || *path == "/")) path = "/index.html";
  const Asset* asset = path ? find(*path) : nullptr;
  std::optional<std::string> body;
  if (asset) body = decompress(*asset);
  // Covers a bad escape, an unknown path and a damaged stream alike. An empty file still has a
  // body, an empty string, and is answered with 200.
  if (!body) {
    r.status = 404;
    r.content_type = "text/plain; charset=utf-8";
    r.body = "not found";
    return r;
  }
  r.content_type = std::string(mime_type(*path));
  r.body = std::move(*body);
  return r;
}

}  // namespace shell
