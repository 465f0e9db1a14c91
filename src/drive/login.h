// Linking the storage account through the browser with the server's Login Flow v2: the server
// hands out a login page and a poll address, the user approves this desktop in the browser,
// and the poll then answers with the login name and an app password issued for this desktop.
//
//   auto credentials = co_await drive::login(client, origin, clock, open_url);
//   if (credentials) credentials->store(keychain);
//
// No failure is reported or logged: every one ends the flow with nothing.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/http/client.h"
#include "base/rt/clock.h"
#include "drive/keychain.h"

namespace drive {

// What an opener keeps for as long as the browser may still need it (a private page that
// forwards to the address); may be null.
using Opened = std::shared_ptr<void>;
// Opens an address in the user's default browser without showing it to other local users
// (the login page names the flow); nothing when the browser could not be started.
using OpenUrl = std::function<std::optional<Opened>(const std::string& url)>;

inline constexpr std::string_view kLoginFlowPath = "/index.php/login/v2";
// The poll's pace and the flow's own limit, counted in whole seconds from its start.
inline constexpr std::chrono::seconds kPollInterval{2};
inline constexpr std::chrono::seconds kLoginLimit{600};

// The answer that starts a flow.
struct Flow {
  struct Poll {
    std::string token;
    std::string endpoint;  // the address to poll
  };
  Poll poll;
  std::string login;  // the login page for the browser
};

// A flow answer: an object with "poll" ("token", "endpoint") and "login", all text; other
// members are ignored. Anything else is unusable.
std::optional<Flow> read_flow(std::string_view body);

// What a poll answer with status 200 says.
enum class PollEnd {
  NotJson,  // not a JSON document: poll again
  Refused,  // "server" is not text on the storage origin, or the credentials are not two
            // non-empty texts: the flow ends
};
// The credentials of a 200 poll answer whose "server" passes drive_url for `origin` and whose
// "loginName" and "appPassword" are non-empty texts.
std::expected<Credentials, PollEnd> read_poll_answer(std::string_view body, std::string_view origin);

// The whole flow on `clock`: POST the flow start, check both of its addresses with drive_url,
// open the login page (what the opener gave is kept until the flow ends), then poll every 2 s
// (the first 2 s after the browser opened) until a usable answer, a refusal, or 600 whole
// seconds since the start; an answer at 600 s or later counts for nothing even when it is a hit.
boost::asio::awaitable<std::optional<Credentials>> login(const base::http::Client& client,
                                                         std::string origin, base::rt::Clock& clock,
                                                         OpenUrl open_url);

}  // namespace drive
