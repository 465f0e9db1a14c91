// Why an upload operation failed: the one error value of the upload client, the
// synchronisation of a recording and the upload worker.
//
//   UploadError e = UploadError::from_status(409, body, std::nullopt);
//   if (auto* m = e.get_if<UploadError::MissingSegments>()) resend(m->missing);
//   log->info("envoi : {}", e.code());        // "missing_segments"
//   show(e.text());                           // "segments manquants : [2, 5]"
//
// Eighteen kinds, each with a snake_case code (shown in the upload views, stored in a failed
// journal outcome, written in logs) and a French display text. Two predicates give the classes
// that the retry loop and the worker act on: transient errors may pass on their own and are
// tried again; terminal ones end a recording's upload for good.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace upload {

// The body of a non-2xx answer. A body that is not such an object counts as both absent.
struct ErrorBody {
  std::optional<std::string> error;
  std::optional<std::vector<std::uint32_t>> missing;

  // Reads an answer's body; anything unreadable (not JSON, a member given twice, a member of
  // the wrong type) gives the empty body, never an error.
  static ErrorBody parse(std::string_view text);

  friend bool operator==(const ErrorBody&, const ErrorBody&) = default;
};

class UploadError {
 public:
  struct Unauthorized {  // "unauthorized": the recorder's API token was refused
    bool operator==(const Unauthorized&) const = default;
  };
  struct InvalidToken {  // "invalid_token": an app token was refused
    bool operator==(const InvalidToken&) const = default;
  };
  struct Denied {  // the reason is the code: "mobile_disabled", "signed_out", ...
    std::string reason;
    bool operator==(const Denied&) const = default;
  };
  struct QuotaReached {  // "quota_reached"
    bool operator==(const QuotaReached&) const = default;
  };
  struct DesktopDisabled {  // "desktop_disabled"
    bool operator==(const DesktopDisabled&) const = default;
  };
  struct UploadNotFound {  // "upload_not_found"
    bool operator==(const UploadNotFound&) const = default;
  };
  struct SegmentConflict {  // "segment_conflict"
    bool operator==(const SegmentConflict&) const = default;
  };
  struct UploadFinalized {  // "upload_finalized"
    bool operator==(const UploadFinalized&) const = default;
  };
  struct MissingSegments {  // "missing_segments"
    std::vector<std::uint32_t> missing;
    bool operator==(const MissingSegments&) const = default;
  };
  struct UploadExpired {  // "upload_expired"
    bool operator==(const UploadExpired&) const = default;
  };
  struct UploadInvalid {  // "upload_invalid"
    bool operator==(const UploadInvalid&) const = default;
  };
  struct PayloadTooLarge {  // "payload_too_large"
    bool operator==(const PayloadTooLarge&) const = default;
  };
  struct RateLimited {  // "rate_limited", with the server's Retry-After in seconds
    std::optional<std::uint64_t> retry_after;
    bool operator==(const RateLimited&) const = default;
  };
  struct AppUnavailable {  // "app_unavailable"
    bool operator==(const AppUnavailable&) const = default;
  };
  struct Network {  // "network": transport failure or unreadable 2xx reply
    std::string detail;
    bool operator==(const Network&) const = default;
  };
  struct Rejected {  // "rejected": any other refusal, with the cleaned server code
    std::uint16_t status = 0;
    std::string code;
    bool operator==(const Rejected&) const = default;
  };
  struct EmptyRecording {  // "empty_recording"
    bool operator==(const EmptyRecording&) const = default;
  };
  struct Local {  // "local": a journal, file or client-building failure
    std::string detail;
    bool operator==(const Local&) const = default;
  };

  // The kinds in their fixed order; kind() gives the variant's index as this enumeration.
  enum class Kind : std::uint8_t {
    Unauthorized,
    InvalidToken,
    Denied,
    QuotaReached,
    DesktopDisabled,
    UploadNotFound,
    SegmentConflict,
    UploadFinalized,
    MissingSegments,
    UploadExpired,
    UploadInvalid,
    PayloadTooLarge,
    RateLimited,
    AppUnavailable,
    Network,
    Rejected,
    EmptyRecording,
    Local,
  };

  using Value = std::variant<Unauthorized, InvalidToken, Denied, QuotaReached, DesktopDisabled,
                             UploadNotFound, SegmentConflict, UploadFinalized, MissingSegments,
                             UploadExpired, UploadInvalid, PayloadTooLarge, RateLimited, AppUnavailable,
                             Network, Rejected, EmptyRecording, Local>;

  template <class T>
  requires std::is_constructible_v<Value, T&&> UploadError(T&& value)
      : value_(std::forward<T>(value)) {}  // NOLINT: implicit by design

  static UploadError denied(std::string reason) { return Denied{std::move(reason)}; }
  static UploadError network(std::string detail) { return Network{std::move(detail)}; }
  static UploadError local(std::string detail) { return Local{std::move(detail)}; }

  // The error of a non-2xx answer in the recorder-token mode (see the table in error.cpp).
  // `Rejected` keeps the letters, digits and "_" of the body's `error`, at most 64.
  static UploadError from_status(std::uint16_t status, const ErrorBody& body,
                                 std::optional<std::uint64_t> retry_after);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // The snake_case code; for Denied, its reason.
  std::string code() const;
  // The French display text.
  std::string text() const;

  // RateLimited, AppUnavailable, Network, and Denied for "mobile_disabled".
  bool is_transient() const;
  // UploadNotFound, SegmentConflict, UploadExpired, UploadInvalid, PayloadTooLarge,
  // EmptyRecording.
  bool is_terminal() const;

  bool operator==(const UploadError&) const = default;

 private:
  Value value_;
};

// The same texts for the fixed kinds, without building an error.
std::string_view code(UploadError::Kind kind);

}  // namespace upload
