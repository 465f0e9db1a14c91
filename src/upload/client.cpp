/*
 * Turns the upload steps (create, status, segment, finalize) into HTTP requests and maps each
 * answer to a typed result or an `UploadError`. A call builds its request with `request`, and
 * `send` picks the path by credential: an API token gets one attempt, an organisation's app token
 * may get a second with a new token. Both paths end in `send_once`, which handles cancellation and
 * lets `check_response` translate refusals. Bodies of successful replies are read by the strict
 * decoders, which report failures as plain text. The client keeps no progress between calls, so
 * callers hold the upload id and the segment list.
 */
#include "upload/client.h"

#include <fmt/format.h>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "base/json/json.h"
#include "base/time/rfc3339.h"
#include "base/uuid/uuid.h"
#include "config/config.h"
#include "config/sandbox.h"

namespace upload {

namespace {

namespace json = base::json;
using base::http::Method;
using base::http::Request;
using base::http::Response;

// The client's options apply to all its calls, so the same two limits cover a short status query
// and the sending of a whole segment.
constexpr auto kConnectTimeout = std::chrono::seconds(15);
constexpr auto kTotalTimeout = std::chrono::seconds(120);
constexpr std::string_view kShaHeader = "Morvelin-Content-SHA256";

// ---- Reply decoding: errors as the text of "réponse illisible : {}".

using Fail = std::unexpected<std::string>;

// Parse failures and documents that are not objects both come back as text, so the decoders can
// look up members without testing the shape again: `[]` gives "an object was expected".
std::expected<json::Json, std::string> object_of(std::string_view body) {
  auto doc = json::parse_strict(body);
  if (!doc) return Fail(doc.error().message);
  if (!doc->is_object()) return Fail("an object was expected");
  return std::move(*doc);
}

// One malformed entry fails the whole list, so a caller never works from a partial one. Entries
// keep the server's order, and repeated indexes are passed on as they are.
std::expected<std::vector<ReceivedSegment>, std::string> received_of(const json::Json& reply) {
  std::vector<ReceivedSegment> out;
  const json::Json* list = json::find_member(reply, "received");
  if (list == nullptr) return out;  // absent: nothing received
  if (!list->is_array()) return Fail("field `received`: an array was expected");
  out.reserve(list->size());
  for (const json::Json& item : *list) {
    if (!item.is_object()) return Fail("field `received`: an object was expected");
    auto index = json::get_integer<std::uint32_t>(item, "index");
    if (!index) return Fail(index.error().message);
    auto sha = json::get_string(item, "sha256");
    if (!sha) return Fail(sha.error().message);
    auto bytes = json::get_integer<std::uint64_t>(item, "bytes");
    if (!bytes) return Fail(bytes.error().message);
    out.push_back(ReceivedSegment{*index, std::move(*sha), *bytes});
  }
  return out;
}

// The match is exact and case-sensitive. An unknown text gives nothing, which `decode_status`
// turns into an error instead of guessing a state.
std::optional<ServerStatus> server_status(std::string_view text) {
  if (text == "open") return ServerStatus::Open;
  if (text == "finalizing") return ServerStatus::Finalizing;
  if (text == "finalized") return ServerStatus::Finalized;
  if (text == "expired") return ServerStatus::Expired;
  if (text == "failed") return ServerStatus::Failed;
  return std::nullopt;
}

bool is_denied(const UploadError& e, std::string_view reason) {
  const auto* d = e.get_if<UploadError::Denied>();
  return d != nullptr && d->reason == reason;
}

}  // namespace

// ---- HTTP client

base::http::ClientOptions http_client_options() {
  base::http::ClientOptions o;
  o.user_agent = std::string(config::lorvek_client());
  o.https_only = true;
  o.connect_timeout = kConnectTimeout;
  o.total_timeout = kTotalTimeout;
  return o;
}

std::expected<base::http::Client, UploadError> http_client() {
  return http_client(http_client_options());
}

// The sandbox settings are applied after the caller's options and just before the client is
// created, so they also reach clients made through `UploadClient::make` with options of its
// caller's choosing. Options built elsewhere don't get the https-only rule or the timeouts of
// `http_client_options` by themselves.
std::expected<base::http::Client, UploadError> http_client(base::http::ClientOptions options) {
  config::sandbox::apply(options);
  auto client = base::http::Client::create(std::move(options));
  if (!client) return std::unexpected(UploadError::local("client HTTP : " + client.error().text));
  return std::move(*client);
}

UploadError network_error(const base::http::TransportError& error) {
  return UploadError::network(error.text);
}

// Accepts a whole number only: " +30 " gives 30, while "-5", "1.5", a lone "+" and the HTTP date
// form give nothing, as if the header were absent.
std::optional<std::uint64_t> parse_retry_after(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    if (!((b >= 0x20 && b <= 0x7E) || b == '\t')) return std::nullopt;
  }
  std::string_view v = *value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;  // empty, or a lone sign
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `n` can't wrap: with n = 1844674407370955161 a next digit 5
    // still fits (exactly UINT64_MAX), a 6 gives nothing.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// ---- Wire records

CreateUploadRequest CreateUploadRequest::from(const journal::RecordingJournal& r) {
  // `mime` is not set here, so the request keeps the default of its type. The values are copied,
  // so the request no longer depends on the journal.
  CreateUploadRequest req;
  req.client_upload_id = r.client_upload_id.to_string();
  req.title = r.title;
  req.started_at = base::time::format_offset(r.started_at);
  req.consent.confirmed_at = base::time::format_offset(r.consent.confirmed_at);
  req.consent.mode = r.consent.mode;
  return req;
}

std::string CreateUploadRequest::to_json() const {
  json::Json consent_body = json::Json::object();
  consent_body["confirmed_at"] = consent.confirmed_at;
  consent_body["mode"] = consent.mode;
  json::Json j = json::Json::object();
  j["client_upload_id"] = client_upload_id;
  j["title"] = title;
  j["started_at"] = started_at;
  j["consent"] = std::move(consent_body);
  j["mime"] = mime;
  return json::dump_compact(j);
}

// All three steps must succeed, except that a missing `received` counts as an empty list. The id
// is taken as any string here; `upload_path` checks its form when it is first used.
std::expected<CreatedUpload, std::string> decode_created(std::string_view body) {
  auto reply = object_of(body);
  if (!reply) return Fail(reply.error());
  auto id = json::get_string(*reply, "upload_id");
  if (!id) return Fail(id.error().message);
  auto max = json::get_integer<std::uint64_t>(*reply, "segment_max_bytes");
  if (!max) return Fail(max.error().message);
  auto received = received_of(*reply);
  if (!received) return Fail(received.error());
  return CreatedUpload{std::move(*id), *max, std::move(*received)};
}

// `recording_id` may be missing whatever the status is; no rule ties it to "finalized" here.
std::expected<UploadStatus, std::string> decode_status(std::string_view body) {
  auto reply = object_of(body);
  if (!reply) return Fail(reply.error());
  auto text = json::get_string(*reply, "status");
  if (!text) return Fail(text.error().message);
  auto status = server_status(*text);
  if (!status) return Fail("field `status`: unknown value");
  auto received = received_of(*reply);
  if (!received) return Fail(received.error());
  auto recording = json::get_optional_string(*reply, "recording_id");
  if (!recording) return Fail(recording.error().message);
  return UploadStatus{*status, std::move(*received), std::move(*recording)};
}

std::expected<Finalized, std::string> decode_finalized(std::string_view body) {
  auto reply = object_of(body);
  if (!reply) return Fail(reply.error());
  auto id = json::get_string(*reply, "recording_id");
  if (!id) return Fail(id.error().message);
  auto path = json::get_string(*reply, "web_path");
  if (!path) return Fail(path.error().message);
  return Finalized{std::move(*id), std::move(*path)};
}

namespace detail {
// An undecodable reply is classed with the transport failures, so callers handle it as a network
// error and not as a refusal by the server.
UploadError unreadable_reply(const std::string& why) {
  return UploadError::network("réponse illisible : " + why);
}
}  // namespace detail

// ---- UploadClient

std::expected<UploadClient, UploadError> UploadClient::make(base::url::Url base, std::string token,
                                                            base::http::ClientOptions options) {
  auto client = http_client(std::move(options));
  if (!client) return std::unexpected(std::move(client).error());
  // A client made here holds a plain token, so `send` makes a single attempt and never goes to the
  // launcher.
  return UploadClient(Credential{Credential::Token{std::move(token)}}, std::move(base),
                      std::move(*client));
}

Request UploadClient::request(Method method, std::string_view path) const {
  base::url::Url url = base;
  url.set_pathname(path);
  url.set_query(std::nullopt);
  url.clear_fragment();
  Request r(method, url.href());
  r.header("Morvelin-Client", std::string(config::lorvek_client()));
  r.header("Accept", "application/json");
  return r;
}

// Parsing the id as a UUID and printing it again keeps stray text such as "../" or "?" out of the
// URL. A bad id fails locally, before a request is sent.
std::expected<std::string, UploadError> UploadClient::upload_path(std::string_view upload_id) {
  auto id = base::uuid::Uuid::parse(upload_id);
  if (!id) return std::unexpected(UploadError::local("identifiant d'upload invalide"));
  return fmt::format("{}/{}", kUploadsPath, id->to_string());
}

boost::asio::awaitable<std::expected<Response, UploadError>> UploadClient::send(Request request) const {
  if (const auto* token = std::get_if<Credential::Token>(&credential.value)) {
    request.bearer(token->token);
    co_return co_await send_once(std::move(request), TokenKind::ApiToken);
  }
  const auto& access = std::get<Credential::Recording>(credential.value).access;
  // `request` is passed by reference and stays alive in this coroutine's frame until both possible
  // attempts are over.
  co_return co_await with_app_token(access, request);
}

// Makes at most two attempts. A cached token refused with 401 is reported, then a new one is
// tried; if that is refused too, it is reported as well and InvalidToken goes to the caller. Other
// errors return at once, without a second attempt.
boost::asio::awaitable<std::expected<Response, UploadError>> UploadClient::with_app_token(
    const RecordingAccess& access, const Request& request) const {
  auto result = co_await app_token_attempt(access, request, Fresh::No);
  if (!result && result.error().is<UploadError::InvalidToken>()) {
    // The refusal is reported before the new token is requested, so the launcher forgets the bad
    // one first.
    co_await access.rejected(Refusal::InvalidToken);
    result = co_await app_token_attempt(access, request, Fresh::Yes);
    if (!result && result.error().is<UploadError::InvalidToken>())
      co_await access.rejected(Refusal::InvalidToken);
  }
  co_return result;
}

boost::asio::awaitable<std::expected<Response, UploadError>> UploadClient::app_token_attempt(
    const RecordingAccess& access, const Request& request, Fresh fresh) const {
  auto token = co_await access.token(fresh);
  // Without a token nothing is sent, and the launcher's own error goes to the caller unchanged.
  if (!token) co_return std::unexpected(std::move(token).error());
  // The original stays as it is for a second attempt; copies share the body's bytes.
  Request copy = request;
  copy.bearer(*token);
  auto result = co_await send_once(std::move(copy), TokenKind::AppToken);
  // Only the server's answer is tested here, not an error from `token`. The launcher is told, and
  // the caller still receives the Denied result.
  if (!result && is_denied(result.error(), "installation_revoked"))
    co_await access.rejected(Refusal::InstallationRevoked);
  co_return result;
}

boost::asio::awaitable<std::expected<Response, UploadError>> UploadClient::send_once(
    Request request, TokenKind kind) const {
  // An answer is decided by its status even when its body breaks: a refusal whose body is cut
  // off is still a refusal, read as having no body; a 2xx one fails where its body is read.
  auto reply = co_await client.send(std::move(request), base::http::BodyFailure::InReply);
  // The HTTP layer reports a cancelled exchange as a value and leaves the coroutine's
  // throw-on-cancellation switched off. Switch it back on and end here if this task is being
  // abandoned, so that an aborted worker stops instead of taking the cancellation for a
  // network failure and retrying.
  co_await boost::asio::this_coro::throw_if_cancelled(true);
  // Switching the throw back on affects later awaits only, so a cancellation that has already
  // happened must be looked up here. It wins even over a reply that arrived in time.
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none)
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  if (!reply) co_return std::unexpected(network_error(reply.error()));
  if (reply->is_success()) co_return std::move(*reply);
  co_return std::unexpected(check_response(*reply, kind));
}

// Order matters: for an app token, 401 and the two named 403 codes are settled before the general
// mapping. The 401 becomes InvalidToken whatever its body says, which is what starts the second
// attempt in `with_app_token`. These early results carry no Retry-After wait.
UploadError UploadClient::check_response(const Response& response, TokenKind kind) {
  const auto retry_after = parse_retry_after(response.headers.get("Retry-After"));
  const ErrorBody body = response.body_error ? ErrorBody{} : ErrorBody::parse(response.body);
  if (kind == TokenKind::AppToken) {
    if (response.status == 401) return UploadError::InvalidToken{};
    if (response.status == 403 && body.error &&
        (*body.error == "insufficient_scope" || *body.error == "installation_revoked"))
      return UploadError::denied(*body.error);
  }
  UploadError e = UploadError::from_status(response.status, body, retry_after);
  // With an app token, a general Rejected is turned into Denied "rejected"; with an API token it
  // stays Rejected.
  if (kind == TokenKind::AppToken && e.is<UploadError::Rejected>())
    return UploadError::denied("rejected");
  return e;
}

boost::asio::awaitable<std::expected<CreatedUpload, UploadError>> UploadClient::create(
    const journal::RecordingJournal& snapshot) const {
  // The snapshot is turned into JSON before the request is sent, so it isn't read again while the
  // exchange waits.
  Request r = request(Method::Post, kUploadsPath);
  r.json_text(CreateUploadRequest::from(snapshot).to_json());
  auto reply = co_await send(std::move(r));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  co_return json<CreatedUpload>(*reply);
}

boost::asio::awaitable<std::expected<UploadStatus, UploadError>> UploadClient::status(
    std::string_view upload_id) const {
  auto path = upload_path(upload_id);
  if (!path) co_return std::unexpected(std::move(path).error());
  auto reply = co_await send(request(Method::Get, *path));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  co_return json<UploadStatus>(*reply);
}

boost::asio::awaitable<std::expected<PutOutcome, UploadError>> UploadClient::put_segment(
    std::string_view upload_id, std::uint32_t index, std::span<const std::uint8_t> bytes,
    std::string_view sha256) const {
  // Copies the bytes during the call itself, so the span may end before the result is awaited.
  // `upload_id` and `sha256` are only views and must live until then.
  return put_segment(upload_id, index,
                     std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()),
                     sha256);
}

boost::asio::awaitable<std::expected<PutOutcome, UploadError>> UploadClient::put_segment(
    std::string_view upload_id, std::uint32_t index,
    std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::string_view sha256) const {
  auto path = upload_path(upload_id);
  if (!path) co_return std::unexpected(std::move(path).error());
  Request r = request(Method::Put, fmt::format("{}/segments/{}", *path, index));
  // The buffer is shared, not copied, so a second attempt with a new token sends the same bytes
  // without duplicating the segment.
  r.raw(std::move(bytes), "audio/mp4");
  // The digest is sent as the caller gave it; it isn't computed or compared with the bytes here.
  r.header(std::string(kShaHeader), std::string(sha256));
  auto reply = co_await send(std::move(r));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  // Any success other than 201 means the segment was there already, so sending it again is no
  // error. The body isn't read, so a success whose body broke off still counts.
  co_return reply->status == 201 ? PutOutcome::Stored : PutOutcome::Present;
}

boost::asio::awaitable<std::expected<Finalized, UploadError>> UploadClient::finalize(
    std::string_view upload_id, std::uint64_t duration_ms, std::uint32_t segment_count) const {
  auto path = upload_path(upload_id);
  if (!path) co_return std::unexpected(std::move(path).error());
  Request r = request(Method::Post, *path + "/finalize");
  // Doubled braces are fmt's escape for literal ones: 90000 and 3 give
  // {"duration_ms":90000,"segment_count":3}. Both values are integers, so no JSON escaping is
  // needed.
  r.json_text(fmt::format(R"({{"duration_ms":{},"segment_count":{}}})", duration_ms, segment_count));
  auto reply = co_await send(std::move(r));
  if (!reply) co_return std::unexpected(std::move(reply).error());
  co_return json<Finalized>(*reply);
}

}  // namespace upload
