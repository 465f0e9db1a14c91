/*
 * Turns a browser approval into credentials. login() starts the flow, passes the answer through
 * read_flow() and both of its addresses through drive_url(), opens the page, then polls and hands
 * each 200 answer to read_poll_answer(). Nothing is stored here; the caller does that.
 */
#include "drive/login.h"

#include <utility>

#include "base/http/request.h"
#include "base/json/json.h"
#include "drive/client.h"

namespace drive {

namespace json = base::json;

std::optional<Flow> read_flow(std::string_view body) {
  auto doc = json::parse_strict(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto poll = json::get_object(*doc, "poll");
  if (!poll) return std::nullopt;
  auto token = json::get_string(**poll, "token");
  auto endpoint = json::get_string(**poll, "endpoint");
  auto login = json::get_string(*doc, "login");
  if (!token || !endpoint || !login) return std::nullopt;
  return Flow{{std::move(*token), std::move(*endpoint)}, std::move(*login)};
}

std::expected<Credentials, PollEnd> read_poll_answer(std::string_view body, std::string_view origin) {
  auto doc = json::parse_strict(body);
  if (!doc) return std::unexpected(PollEnd::NotJson);
  auto server = json::get_string(*doc, "server");
  if (!server || !drive_url(*server, origin)) return std::unexpected(PollEnd::Refused);
  auto name = json::get_string(*doc, "loginName");
  auto password = json::get_string(*doc, "appPassword");
  if (!name || !password || name->empty() || password->empty()) return std::unexpected(PollEnd::Refused);
  return Credentials{std::move(*name), std::move(*password)};
}

boost::asio::awaitable<std::optional<Credentials>> login(const base::http::Client& client,
                                                         std::string origin, base::rt::Clock& clock,
                                                         OpenUrl open_url) {
  const auto start = clock.now();

  auto started = co_await client.send(base::http::Request::post(origin + std::string(kLoginFlowPath)));
  // Any other status, a 3xx included, is judged by its body alone.
  if (!started || (started->status >= 400 && started->status <= 599)) co_return std::nullopt;
  auto flow = read_flow(started->body);
  if (!flow) co_return std::nullopt;
  auto endpoint = drive_url(flow->poll.endpoint, origin);
  if (!endpoint) co_return std::nullopt;
  auto page = drive_url(flow->login, origin);
  if (!page) co_return std::nullopt;
  if (!open_url) co_return std::nullopt;
  // Kept in a named variable so that what the opener returned lives until the coroutine ends; a
  // temporary would be released before the browser had loaded the page.
  const auto opened = open_url(page->href());
  if (!opened) co_return std::nullopt;

  base::http::Request poll = base::http::Request::post(endpoint->href());
  poll.form({{"token", flow->poll.token}});

  for (;;) {
    co_await clock.sleep(kPollInterval);
    auto answer = co_await client.send(poll);
    const bool hit = answer && answer->status == 200;
    // Tested before the hit is used: an answer at 599.9 s counts as 599 and is still read, one at
    // 600.0 s is dropped.
    if (std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start) >= kLoginLimit)
      co_return std::nullopt;
    // A failed exchange or another status means only that there is no approval yet.
    if (!hit) continue;
    auto credentials = read_poll_answer(answer->body, origin);
    if (credentials) co_return std::move(*credentials);
    // NotJson falls through to the next round.
    if (credentials.error() == PollEnd::Refused) co_return std::nullopt;
  }
}

}  // namespace drive
