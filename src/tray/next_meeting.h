// The user's next meeting as the Lorvek web application knows it: the request, its lenient
// reading and the first line of the status-bar menu ("Prochaine réunion : 14:30 — Point").
//
//   auto meeting = co_await fetch_next_meeting(http, lorvek_base, token);   // or nothing
//   if (meeting) line = NextMeeting::line(*meeting, texts(locale));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/http/client.h"
#include "base/json/json.h"
#include "base/time/rfc3339.h"
#include "base/url/url.h"
#include "tray/texts.h"

namespace tray {

struct NextMeeting {
  std::string title;          // 1 to 60 characters, no control characters
  base::time::UtcTime start;  // the start instant (the offset it came with only moves it)

  // Row 20, " : ", the start's hour and minute in the computer's current time zone ("%H:%M"),
  // " — ", the title. Only the time of day is shown, whatever the date.
  static std::string line(const NextMeeting& meeting, const Texts& texts);

  friend bool operator==(const NextMeeting&, const NextMeeting&) = default;
};

// The meeting object is "next_meeting" when that is an object, else "meeting" when that is
// one, else the document itself. Its "title" must be a string; it is trimmed of white space,
// then control characters are dropped and 60 characters kept; empty gives nothing. The start
// is the first of "starts_at", "start_at", "scheduled_at" and "start" that is a string; it
// must read as RFC 3339 with an offset, and a later member is not tried when it does not.
std::optional<NextMeeting> parse_next_meeting(const base::json::Json& document);

// The address of the request: `base` with the path "/api/mobile/v1/next-meeting" and no query.
std::string next_meeting_url(const base::url::Url& base);

// GET with the bearer token (sensitive), "Morvelin-Client" and "Accept: application/json".
// A transport failure, a status outside 200-299, a body that is not JSON or a document
// without a usable meeting all give nothing. Runs on the runtime; the caller bounds its time.
boost::asio::awaitable<std::optional<NextMeeting>> fetch_next_meeting(const base::http::Client& client,
                                                                      const base::url::Url& base,
                                                                      std::string token);

}  // namespace tray
