/*
 * Prepares HTTP access to the file-storage server. client_options() gives a starting point that
 * callers may adjust, client() puts the fixed limits back before building, and drive_url() filters
 * addresses by origin.
 */
#include "drive/client.h"

#include <algorithm>
#include <string>
#include <utility>

#include "config/config.h"
#include "config/sandbox.h"

namespace drive {
namespace {

constexpr std::chrono::milliseconds kExchangeLimit = std::chrono::seconds(5);

}  // namespace

base::http::ClientOptions client_options() {
  base::http::ClientOptions options;
  options.user_agent = std::string(config::STORAGE_USER_AGENT);
  options.https_only = true;
  options.connect_timeout = kExchangeLimit;
  options.total_timeout = kExchangeLimit;
  return options;
}

std::optional<base::http::Client> client(base::http::ClientOptions options) {
  config::sandbox::apply(options);
  // Set after the caller's changes, so these override them. A connect timeout may only be
  // shortened: 2 s stays, 30 s becomes 5 s.
  options.user_agent = std::string(config::STORAGE_USER_AGENT);
  options.https_only = true;
  options.total_timeout = kExchangeLimit;
  options.connect_timeout = std::min(options.connect_timeout, kExchangeLimit);
  auto built = base::http::Client::create(std::move(options));
  if (!built) return std::nullopt;
  return std::move(*built);
}

std::optional<base::url::Url> drive_url(std::string_view text, std::string_view origin) {
  auto url = base::url::Url::parse(text);
  if (!url) return std::nullopt;
  if (url->scheme() != "https") return std::nullopt;
  // The comparison is textual, so `origin` must be spelled as Url::origin() writes it, without a
  // trailing slash.
  if (url->origin() != origin) return std::nullopt;
  if (url->has_credentials()) return std::nullopt;
  return url;
}

}  // namespace drive
