// One-time tickets and what products make of them: the app-token reply of the recorder
// product and the identifier under which the account service issues a product's tickets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portal {

inline constexpr std::string_view kAppTokenPath = "/api/mobile/v1/app-token";
inline constexpr std::string_view kAppTokenScope = "lorvek:recordings";

// The account service's application identifier for a product's tickets: the product's own
// identifier, except for the companion entry of the registry, whose tickets are its main
// product's.
std::string_view ticket_app(std::string_view product_id);

// The app-token reply: access_token, token_type, expires_in and scope, all required; other
// members ignored.
struct AppToken {
  std::string access_token;
  std::string token_type;
  std::uint64_t expires_in = 0;
  std::string scope;

  // Not strict JSON, a member missing or of another type: nothing.
  static std::optional<AppToken> parse(std::string_view body);
  // Bearer, the recordings scope exactly, a token of at least 43 bytes all in 0x21..0x7E, and
  // expires_in from 1 to 3600.
  bool acceptable() const;
};

}  // namespace portal
