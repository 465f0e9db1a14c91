// The embedded files of the local web UI and how the shell serves them.
//
// The build compresses every file of web/ into a table (tools/asset_table): one entry per file,
// keyed by its path inside the folder with a leading "/", holding the file as one Brotli
// stream. The shell looks an entry up when a web view asks for it and answers it decompressed,
// with its MIME type and the content security policy of the local pages.
//
//   AssetServer server(embedded_assets(), csp);
//   AssetResponse r = server.respond("/index.html");    // 200, "text/html", body, headers
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

struct Asset {
  const char* path;                 // "/index.html"
  const unsigned char* compressed;  // one Brotli stream
  std::size_t compressed_size;
  std::size_t size;  // the file's own size
};

// The table that the build made from web/, sorted by path. Defined by the generated source.
std::span<const Asset> embedded_assets();

// The page that window `main` opens, inside the local origin: `configured`. Builds with the test
// pages (LORVEK_TEST_PAGES) open instead the page that the environment's LORVEK_TEST_PAGE names
// when it is set and not empty ("shell-test.html", "recorder-test.html#quit"): the end-to-end
// tests open their pages so. Release builds never read it.
std::string entry_page(std::string_view configured);

// The MIME type that the shell gives a path, from its extension (compared without regard to
// ASCII case); "application/octet-stream" for an unknown one. Text types carry
// "; charset=utf-8" where the browser would otherwise guess.
std::string_view mime_type(std::string_view path);

// The file's bytes, or nullopt when the stream is damaged or does not give exactly `size`
// bytes.
std::optional<std::string> decompress(const Asset& asset);

struct AssetResponse {
  int status = 200;  // 200, or 404 for a path that is not in the table
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Security-Policy, ...
};

class AssetServer {
 public:
  // `assets` must be sorted by path and outlive the server.
  AssetServer(std::span<const Asset> assets, std::string content_security_policy);

  // The entry with exactly this path, or null.
  const Asset* find(std::string_view path) const;

  // The answer to a request for `path` (the URL's path, percent-encoded as in the request; its
  // query and fragment already dropped). "/" stands for "/index.html". Every answer, a 404
  // included, carries the content security policy.
  AssetResponse respond(std::string_view path) const;

  const std::string& content_security_policy() const { return csp_; }

 private:
  std::span<const Asset> assets_;
  std::string csp_;
};

}  // namespace shell
