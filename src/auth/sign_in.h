// The recorder's own browser sign-in with the Lorvek web application: PKCE, the loopback
// redirect, and the exchange of the authorization code for a long-lived API token and the
// account's profile.
//
//   auto signed_in = co_await auth::sign_in(open_in_browser, http, lorvek_base,
//                                           std::chrono::seconds(300), std::move(cancel));
//   if (signed_in) store(signed_in->token), show(signed_in->account);
//
// Nothing here stores or logs the verifier, the code or the token: they leave only inside the
// exchange request and the result.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "auth/account.h"
#include "auth/error.h"
#include "auth/loopback.h"
#include "base/http/client.h"
#include "base/url/url.h"

namespace auth {

// The result of a successful sign-in.
struct Exchanged {
  std::string token;  // the API token, exactly as received
  AccountInfo account;
};

// What an opener keeps for as long as the browser may still need it (a private page that
// forwards to the address); may be null.
using Opened = std::shared_ptr<void>;
// Opens an address in the system's default browser without showing it to other local users;
// nothing when the browser could not be started.
using OpenUrl = std::function<std::optional<Opened>(const std::string& url)>;

inline constexpr std::string_view kStartPath = "/api/auth/mobile/oauth-start";
inline constexpr std::string_view kExchangePath = "/api/auth/mobile/exchange";

// The whole flow: PKCE pair and state, the loopback server on "/callback", the start page in
// the browser, the wait (at most `limit`, or until `cancel` fires: a dropped sender does not
// cancel), then the exchange. What the opener gave is kept until the wait has ended.
boost::asio::awaitable<std::expected<Exchanged, AuthError>> sign_in(
    OpenUrl open, base::http::Client client, base::url::Url base,
    std::chrono::steady_clock::duration limit, CancelReceiver cancel);

// The start page: `base` with the path "/api/auth/mobile/oauth-start" and, in place of its
// query, code_challenge, code_challenge_method=S256, state, redirect_uri and deviceName,
// form-urlencoded in that order.
base::url::Url authorize_url(const base::url::Url& base, std::string_view challenge,
                             std::string_view state, std::string_view redirect_uri);

// POST {"code", "code_verifier"} to "/api/auth/mobile/exchange". Status 400, 401, 403, 404:
// Rejected; any other but 200: Unavailable (whatever becomes of the body); no reply, or a 200
// whose body breaks off or is not the expected JSON: Network.
boost::asio::awaitable<std::expected<Exchanged, AuthError>> exchange(const base::http::Client& client,
                                                                     const base::url::Url& base,
                                                                     std::string code,
                                                                     std::string verifier);

// The body of a 200 reply to the exchange: the token (1 to 512 bytes, no white space, else
// Rejected) and the profile, each text cleaned to at most 120 characters and absent when it
// ends up empty. Not the expected JSON: Network.
std::expected<Exchanged, AuthError> read_exchange_reply(std::string_view body);

}  // namespace auth
