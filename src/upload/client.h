// The client of the Lorvek web application's upload API: create an upload, read its status,
// send one segment, finalise.
//
//   auto client = UploadClient::make(base, token);           // recorder's own API token
//   auto created = co_await client->create(snapshot);        // CreatedUpload or UploadError
//   auto put = co_await client->put_segment(id, 0, bytes, sha256_hex);
//   auto done = co_await client->finalize(id, 60'000, 1);
//
// Each operation is one request, authenticated with the recorder's API token or, for a
// recording made under a suite organisation, with an app token that the suite launcher supplies
// (refused once: the cached token is forgotten and a fresh one tried). Every failed answer
// becomes one UploadError; nothing here retries (see with_retry). The client keeps no state
// between requests: what an upload has reached lives in the recording's journal. It never
// follows a redirect, and transport failures never carry the request's address.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/http/client.h"
#include "base/url/url.h"
#include "journal/record.h"
#include "upload/access.h"
#include "upload/error.h"

namespace upload {

// ---- The HTTP client towards the Lorvek web application

// The kind of bearer token a request carries: the recorder's own API token, or a suite
// organisation's app token (whose refusals read differently).
enum class TokenKind { ApiToken, AppToken };

// User agent "lorvek-desktop/{version} ({platform})", https addresses only, 15 s to connect,
// 120 s per exchange, no default headers. Redirects are never followed (the HTTP layer never
// does).
base::http::ClientOptions http_client_options();
// A client with http_client_options(); Local "client HTTP : {reason}" when it cannot be built.
std::expected<base::http::Client, UploadError> http_client();
// The same with other options (tests add their CA, host mapping or shorter time-outs to
// http_client_options()).
std::expected<base::http::Client, UploadError> http_client(base::http::ClientOptions options);

// Network with the transport failure's text (which never holds the request's address).
UploadError network_error(const base::http::TransportError& error);

// The seconds of a Retry-After value: optional "+" and decimal digits, white space around it
// allowed, printable ASCII and tabs only, fitting 64 bits. Dates, negative or fractional
// numbers and anything else give nothing.
std::optional<std::uint64_t> parse_retry_after(std::optional<std::string_view> value);

// ---- Wire records

struct ConsentBody {
  std::string confirmed_at;
  std::string mode;
};

struct CreateUploadRequest {
  std::string client_upload_id;  // lower-case hyphenated
  std::string title;
  std::string started_at;  // RFC 3339 with +00:00
  ConsentBody consent;
  std::string mime = "audio/mp4";

  static CreateUploadRequest from(const journal::RecordingJournal& snapshot);
  // Compact JSON, keys in the order above.
  std::string to_json() const;
};

struct ReceivedSegment {
  std::uint32_t index = 0;
  std::string sha256;
  std::uint64_t bytes = 0;
  friend bool operator==(const ReceivedSegment&, const ReceivedSegment&) = default;
};

struct CreatedUpload {
  std::string upload_id;
  std::uint64_t segment_max_bytes = 0;  // read, not used
  std::vector<ReceivedSegment> received;
};

enum class ServerStatus { Open, Finalizing, Finalized, Expired, Failed };

struct UploadStatus {
  ServerStatus status = ServerStatus::Open;
  std::vector<ReceivedSegment> received;
  std::optional<std::string> recording_id;
};

struct Finalized {
  std::string recording_id;
  std::string web_path;
};

// A segment upload's success: 201 (stored now) or any other 2xx (already held).
enum class PutOutcome { Stored, Present };

// Strict readers of the replies: unknown keys ignored, a key given twice, a missing required
// key or a wrong type is an error (its text says what).
std::expected<CreatedUpload, std::string> decode_created(std::string_view body);
std::expected<UploadStatus, std::string> decode_status(std::string_view body);
std::expected<Finalized, std::string> decode_finalized(std::string_view body);

// ---- The client

struct Credential {
  struct Token {  // the recorder's API token, sent as a bearer token
    std::string token;
  };
  struct Recording {  // a suite organisation's app token, asked of the launcher per attempt
    RecordingAccess access;
  };
  std::variant<Token, Recording> value;
};

inline constexpr std::string_view kUploadsPath = "/api/mobile/v1/recordings/uploads";

class UploadClient {
 public:
  UploadClient(Credential credential, base::url::Url base, base::http::Client client)
      : credential(std::move(credential)), base(std::move(base)), client(std::move(client)) {}

  // A client with the recorder's API token and a fresh HTTP client of `options`.
  static std::expected<UploadClient, UploadError> make(
      base::url::Url base, std::string token, base::http::ClientOptions options = http_client_options());

  // A request on `base` with this path and no query, carrying Morvelin-Client and Accept.
  base::http::Request request(base::http::Method method, std::string_view path) const;

  // "/api/mobile/v1/recordings/uploads/{id}" with the id in lower-case hyphenated form; any
  // usual text form of a UUID is accepted, anything else is Local "identifiant d'upload
  // invalide".
  static std::expected<std::string, UploadError> upload_path(std::string_view upload_id);

  // Adds the credential and sends: the 2xx reply, or the error of the answer.
  boost::asio::awaitable<std::expected<base::http::Response, UploadError>> send(
      base::http::Request request) const;
  // Sends once as it stands (authorization already added). A 2xx reply comes back as it is,
  // possibly with `body_error` (a body that broke after its header: see `json`); any other
  // status is mapped by check_response, reading a broken body as absent.
  boost::asio::awaitable<std::expected<base::http::Response, UploadError>> send_once(
      base::http::Request request, TokenKind kind) const;
  // The error of a non-2xx reply. For an app token 401 is InvalidToken, 403
  // "insufficient_scope" or "installation_revoked" is Denied with that reason, and Rejected
  // becomes Denied "rejected".
  static UploadError check_response(const base::http::Response& response, TokenKind kind);

  // The reply's body read as T; one that broke off or cannot be parsed is Network "réponse
  // illisible : {why}".
  template <class T>
  static std::expected<T, UploadError> json(const base::http::Response& response);

  boost::asio::awaitable<std::expected<CreatedUpload, UploadError>> create(
      const journal::RecordingJournal& snapshot) const;
  boost::asio::awaitable<std::expected<UploadStatus, UploadError>> status(
      std::string_view upload_id) const;
  // `sha256` goes into Morvelin-Content-SHA256 exactly as given.
  boost::asio::awaitable<std::expected<PutOutcome, UploadError>> put_segment(
      std::string_view upload_id, std::uint32_t index, std::span<const std::uint8_t> bytes,
      std::string_view sha256) const;
  // The same, sending these bytes without copying them.
  boost::asio::awaitable<std::expected<PutOutcome, UploadError>> put_segment(
      std::string_view upload_id, std::uint32_t index,
      std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::string_view sha256) const;
  boost::asio::awaitable<std::expected<Finalized, UploadError>> finalize(
      std::string_view upload_id, std::uint64_t duration_ms, std::uint32_t segment_count) const;

  Credential credential;
  base::url::Url base;
  base::http::Client client;  // this client's own; its connections are not shared

 private:
  boost::asio::awaitable<std::expected<base::http::Response, UploadError>> with_app_token(
      const RecordingAccess& access, const base::http::Request& request) const;
  boost::asio::awaitable<std::expected<base::http::Response, UploadError>> app_token_attempt(
      const RecordingAccess& access, const base::http::Request& request, Fresh fresh) const;
};

namespace detail {
UploadError unreadable_reply(const std::string& why);
}

template <class T>
std::expected<T, UploadError> UploadClient::json(const base::http::Response& response) {
  if (response.body_error) return std::unexpected(detail::unreadable_reply(response.body_error->text));
  std::expected<T, std::string> decoded;
  if constexpr (std::is_same_v<T, CreatedUpload>)
    decoded = decode_created(response.body);
  else if constexpr (std::is_same_v<T, UploadStatus>)
    decoded = decode_status(response.body);
  else
    decoded = decode_finalized(response.body);
  if (!decoded) return std::unexpected(detail::unreadable_reply(decoded.error()));
  return std::move(*decoded);
}

}  // namespace upload
