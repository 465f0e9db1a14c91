/*
 * Builds an UploadError from an HTTP status and body, and derives an error's code, display text
 * and retry class. ErrorBody::parse reduces the body to two optional members, from_status picks
 * the kind from the status and, for 403, 404 and 409, from the server's code too, and the other
 * functions switch on that kind. The kind is the variant's index, so Kind and Value must list the
 * kinds in the same order.
 */
#include "upload/error.h"

#include <fmt/format.h>

#include "base/json/json.h"

namespace upload {

namespace {

constexpr std::size_t kMaxRejectedCode = 64;

// The letters, digits and "_" of a server's code, in order, at most 64.
std::string clean_code(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The limit counts kept characters, not those read: "a-b c" gives "abc", of length 3.
    if (out.size() == kMaxRejectedCode) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_';
    if (keep) out.push_back(c);
  }
  return out;
}

}  // namespace

ErrorBody ErrorBody::parse(std::string_view text) {
  auto doc = base::json::parse_strict(text);
  if (!doc || !doc->is_object()) return {};
  ErrorBody body;
  // A JSON null is treated like an absent member, not like one of the wrong type.
  if (const auto* e = base::json::find_member(*doc, "error"); e != nullptr && !e->is_null()) {
    if (!e->is_string()) return {};
    body.error = e->get<std::string>();
  }
  if (const auto* m = base::json::find_member(*doc, "missing"); m != nullptr && !m->is_null()) {
    // Also discards an `error` already read: {"error":"missing_segments","missing":5} gives the
    // empty body, so a 409 carrying it becomes Rejected with an empty code.
    if (!m->is_array()) return {};
    std::vector<std::uint32_t> list;
    list.reserve(m->size());
    for (const auto& v : *m) {
      auto i = base::json::as_integer<std::uint32_t>(v);
      if (!i) return {};
      list.push_back(*i);
    }
    body.missing = std::move(list);
  }
  return body;
}

std::string_view code(UploadError::Kind kind) {
  using K = UploadError::Kind;
  // Has no default, so that compilers can warn when a new kind lacks its code. The return after
  // the switch serves a value outside the enumeration.
  switch (kind) {
    case K::Unauthorized: return "unauthorized";
    case K::InvalidToken: return "invalid_token";
    case K::Denied: return "denied";
    case K::QuotaReached: return "quota_reached";
    case K::DesktopDisabled: return "desktop_disabled";
    case K::UploadNotFound: return "upload_not_found";
    case K::SegmentConflict: return "segment_conflict";
    case K::UploadFinalized: return "upload_finalized";
    case K::MissingSegments: return "missing_segments";
    case K::UploadExpired: return "upload_expired";
    case K::UploadInvalid: return "upload_invalid";
    case K::PayloadTooLarge: return "payload_too_large";
    case K::RateLimited: return "rate_limited";
    case K::AppUnavailable: return "app_unavailable";
    case K::Network: return "network";
    case K::Rejected: return "rejected";
    case K::EmptyRecording: return "empty_recording";
    case K::Local: return "local";
  }
  return "local";
}

std::string UploadError::code() const {
  if (const auto* d = get_if<Denied>()) return d->reason;
  // The qualification is needed: inside the class, plain `code` finds this member and not the free
  // function.
  return std::string(upload::code(kind()));
}

std::string UploadError::text() const {
  using K = Kind;
  switch (kind()) {
    case K::Unauthorized: return "connexion expirée";
    case K::InvalidToken: return "jeton d’application expiré";
    case K::Denied: return "accès Morvelin refusé";
    case K::QuotaReached: return "limite de l'organisation atteinte";
    case K::DesktopDisabled: return "enregistreur de bureau indisponible";
    case K::UploadNotFound: return "upload introuvable";
    case K::SegmentConflict: return "segment en conflit";
    case K::UploadFinalized: return "upload déjà finalisé";
    case K::MissingSegments:
      // get_if is dereferenced without a test, here and in the cases below, because kind() has
      // just established which alternative is held.
      return fmt::format("segments manquants : [{}]",
                         fmt::join(get_if<MissingSegments>()->missing, ", "));
    case K::UploadExpired: return "upload expiré";
    case K::UploadInvalid: return "upload invalide";
    case K::PayloadTooLarge: return "segment trop volumineux";
    case K::RateLimited: return "trop de requêtes";
    case K::AppUnavailable: return "service indisponible";
    case K::Network: return fmt::format("erreur réseau : {}", get_if<Network>()->detail);
    case K::Rejected: {
      const auto* r = get_if<Rejected>();
      return fmt::format("refus {} {}", r->status, r->code);
    }
    case K::EmptyRecording: return "enregistrement vide";
    case K::Local: return fmt::format("erreur locale : {}", get_if<Local>()->detail);
  }
  return {};
}

// A Denied is judged by its reason, since one kind covers both passing and lasting refusals.
bool UploadError::is_transient() const {
  switch (kind()) {
    case Kind::RateLimited:
    case Kind::AppUnavailable:
    case Kind::Network: return true;
    case Kind::Denied: return get_if<Denied>()->reason == "mobile_disabled";
    default: return false;
  }
}

// Shares no kind with is_transient, and some kinds belong to neither: Unauthorized, QuotaReached,
// MissingSegments or Rejected, for example. A false result here does not mean that trying again
// helps.
bool UploadError::is_terminal() const {
  switch (kind()) {
    case Kind::UploadNotFound:
    case Kind::SegmentConflict:
    case Kind::UploadExpired:
    case Kind::UploadInvalid:
    case Kind::PayloadTooLarge:
    case Kind::EmptyRecording: return true;
    default: return false;
  }
}

UploadError UploadError::from_status(std::uint16_t status, const ErrorBody& body,
                                     std::optional<std::uint64_t> retry_after) {
  // A view into `body`, valid for this call; clean_code copies what Rejected keeps.
  const std::string_view error = body.error ? std::string_view(*body.error) : std::string_view();
  const bool has_error = body.error.has_value();
  auto is = [&](std::string_view want) { return has_error && error == want; };
  auto rejected = [&] { return UploadError(Rejected{status, clean_code(error)}); };
  switch (status) {
    case 401: return Unauthorized{};
    case 403: return is("quota_reached") ? UploadError(QuotaReached{}) : rejected();
    case 404:
      // Both codes must be tested before the fallback. Any other 404, even one without a readable
      // body, becomes UploadNotFound, which is terminal, whereas "mobile_disabled" is transient.
      if (is("mobile_disabled")) return denied("mobile_disabled");
      if (is("desktop_disabled")) return DesktopDisabled{};
      return UploadNotFound{};
    case 409:
      if (is("segment_conflict")) return SegmentConflict{};
      if (is("upload_finalized")) return UploadFinalized{};
      // The code may come without its list; the error then carries an empty one, shown as "[]".
      if (is("missing_segments"))
        return MissingSegments{body.missing.value_or(std::vector<std::uint32_t>{})};
      return rejected();
    case 410: return UploadExpired{};
    case 413: return PayloadTooLarge{};
    case 422: return UploadInvalid{};
    // The one kind that keeps the Retry-After delay; a 503 drops it.
    case 429: return RateLimited{retry_after};
    case 503: return AppUnavailable{};
    // Takes in the remaining statuses, 500 included, which are thus neither transient nor
    // terminal.
    default: return rejected();
  }
}

}  // namespace upload
