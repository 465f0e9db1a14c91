/*
 * Asks the server for the next meeting and turns the reply into one menu line. fetch_next_meeting
 * builds the address with next_meeting_url, sends the request and hands the strictly parsed body
 * to parse_next_meeting, whose result NextMeeting::line formats. Failures along that path end as
 * an empty optional, so the caller can't tell a refused request from a reply without a meeting.
 */
#include "tray/next_meeting.h"

#include <array>

#include <fmt/format.h>

#include "base/http/request.h"
#include "base/text/clean_title.h"
#include "base/text/whitespace.h"
#include "base/time/local.h"
#include "config/config.h"

namespace tray {

namespace {

constexpr std::size_t kMaxTitleChars = 60;
constexpr std::string_view kPath = "/api/mobile/v1/next-meeting";

// The result points into `doc` and is valid only as long as that document. A member that is null,
// a string or an array counts as absent, which lets the caller try the next place.
const base::json::Json* object_member(const base::json::Json& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_object()) return nullptr;
  return &*it;
}

}  // namespace

std::string NextMeeting::line(const NextMeeting& meeting, const Texts& texts) {
  return fmt::format("{} : {} — {}", texts.row(Label::NextMeeting),
                     base::time::format_local(meeting.start, "%H:%M"), meeting.title);
}

std::optional<NextMeeting> parse_next_meeting(const base::json::Json& document) {
  const base::json::Json* meeting = object_member(document, "next_meeting");
  if (meeting == nullptr) meeting = object_member(document, "meeting");
  // A flat reply is taken as the meeting itself. An array or a bare string also gets this far,
  // hence the object check that follows.
  if (meeting == nullptr) meeting = &document;
  if (!meeting->is_object()) return std::nullopt;

  auto title = meeting->find("title");
  if (title == meeting->end() || !title->is_string()) return std::nullopt;
  std::string cleaned =
      base::text::clean_title(base::text::trim(title->get_ref<const std::string&>()), kMaxTitleChars);
  // Tested after cleaning, because a title made only of control characters survives the trim and
  // becomes empty only then.
  if (cleaned.empty()) return std::nullopt;

  static constexpr std::array<const char*, 4> kStartKeys = {"starts_at", "start_at", "scheduled_at",
                                                            "start"};
  for (const char* key : kStartKeys) {
    auto value = meeting->find(key);
    if (value == meeting->end() || !value->is_string()) continue;
    auto start = base::time::parse_rfc3339(value->get_ref<const std::string&>());
    if (!start) return std::nullopt;
    return NextMeeting{std::move(cleaned), *start};
  }
  return std::nullopt;
}

std::string next_meeting_url(const base::url::Url& base) {
  // Works on a copy: scheme and host come from `base`, while its fragment is dropped along with
  // its query.
  base::url::Url url = base;
  url.set_pathname(kPath);
  url.set_query(std::nullopt);
  url.clear_fragment();
  return url.href();
}

// `client` and `base` are held by reference across the suspension, so the caller keeps both alive
// until the task ends; `token` lives in the coroutine's own frame.
boost::asio::awaitable<std::optional<NextMeeting>> fetch_next_meeting(const base::http::Client& client,
                                                                      const base::url::Url& base,
                                                                      std::string token) {
  auto request = base::http::Request::get(next_meeting_url(base));
  request.bearer(token);
  request.header("Morvelin-Client", fmt::format(fmt::runtime(config::LORVEK_CLIENT_TEMPLATE),
                                                config::VERSION, config::PLATFORM_WORD));
  request.header("Accept", "application/json");
  auto reply = co_await client.send(std::move(request));
  if (!reply || reply->status < 200 || reply->status > 299) co_return std::nullopt;
  auto document = base::json::parse_strict(reply->body);
  if (!document) co_return std::nullopt;
  co_return parse_next_meeting(*document);
}

}  // namespace tray
