/*
 * Checks, mostly through tables of inputs and expected values, how upload failures are classified
 * and how server replies are decoded. The first tests follow a failed reply: its body is parsed,
 * status and code become an UploadError, and that error answers whether it is transient or
 * terminal. The later ones cover decoding of successful replies, the path made from an upload id
 * and the JSON that opens an upload. The tests share no state; body and reply only shorten the
 * building of inputs and expected values.
 */
#include "upload/error.h"

#include <gtest/gtest.h>

#include "upload/client.h"

namespace upload {
namespace {

using E = UploadError;
using K = UploadError::Kind;

TEST(UploadError, every_kind_has_its_code_text_and_class) {
  struct Row {
    UploadError error;
    const char* code;
    const char* text;
    bool transient;
    bool terminal;
  };
  // No row has both flags true and many have neither, so "not transient" must not be read as
  // "terminal". For a denied error the flag depends on the code it carries: "mobile_disabled" is
  // transient, "signed_out" is not. An empty missing list still prints its brackets, and an empty
  // rejected code leaves the trailing space after the status.
  const Row rows[] = {
      {E::Unauthorized{}, "unauthorized", "connexion expirée", false, false},
      {E::InvalidToken{}, "invalid_token", "jeton d’application expiré", false, false},
      {E::denied("mobile_disabled"), "mobile_disabled", "accès Morvelin refusé", true, false},
      {E::denied("signed_out"), "signed_out", "accès Morvelin refusé", false, false},
      {E::QuotaReached{}, "quota_reached", "limite de l'organisation atteinte", false, false},
      {E::DesktopDisabled{}, "desktop_disabled", "enregistreur de bureau indisponible", false, false},
      {E::UploadNotFound{}, "upload_not_found", "upload introuvable", false, true},
      {E::SegmentConflict{}, "segment_conflict", "segment en conflit", false, true},
      {E::UploadFinalized{}, "upload_finalized", "upload déjà finalisé", false, false},
      {E::MissingSegments{{2, 5, 9}}, "missing_segments", "segments manquants : [2, 5, 9]", false,
       false},
      {E::MissingSegments{}, "missing_segments", "segments manquants : []", false, false},
      {E::UploadExpired{}, "upload_expired", "upload expiré", false, true},
      {E::UploadInvalid{}, "upload_invalid", "upload invalide", false, true},
      {E::PayloadTooLarge{}, "payload_too_large", "segment trop volumineux", false, true},
      {E::RateLimited{7}, "rate_limited", "trop de requêtes", true, false},
      {E::AppUnavailable{}, "app_unavailable", "service indisponible", true, false},
      {E::network("délai dépassé"), "network", "erreur réseau : délai dépassé", true, false},
      {E::Rejected{400, "badcode"}, "rejected", "refus 400 badcode", false, false},
      {E::Rejected{400, ""}, "rejected", "refus 400 ", false, false},
      {E::EmptyRecording{}, "empty_recording", "enregistrement vide", false, true},
      {E::local("disque plein"), "local", "erreur locale : disque plein", false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.error.code(), r.code);
    EXPECT_EQ(r.error.text(), r.text) << r.code;
    EXPECT_EQ(r.error.is_transient(), r.transient) << r.code;
    EXPECT_EQ(r.error.is_terminal(), r.terminal) << r.code;
  }
  // Pins both ends of the enum. With Unauthorized at 0 and Local at 17, a kind inserted between
  // them without its own number fails here, which is the cue to add its row above; a swap of two
  // middle kinds would go unnoticed.
  EXPECT_EQ(E(E::Local{}).kind(), K::Local);
  EXPECT_EQ(static_cast<int>(E(E::Unauthorized{}).kind()), 0);
  EXPECT_EQ(static_cast<int>(E(E::Local{}).kind()), 17);
}

// Leaving out the second argument means that the list is absent, which ErrorBody keeps apart from
// a list that is present but empty.
ErrorBody body(std::optional<std::string> error,
               std::optional<std::vector<std::uint32_t>> missing = {}) {
  return ErrorBody{std::move(error), std::move(missing)};
}

TEST(UploadError, maps_every_status_and_error_code) {
  struct Row {
    std::uint16_t status;
    ErrorBody body;
    UploadError want;
  };
  // Some statuses decide alone: 401 ignores even a known code. For an unknown code the fallback
  // differs: 404 becomes UploadNotFound, while 403 and 409 become Rejected. Rejected keeps only
  // ASCII letters, digits and underscores, at most 64 of them, so "é_x-1 2" becomes "_x12" and a
  // hundred letters are cut to 64.
  const Row rows[] = {
      {401, body("quota_reached"), E::Unauthorized{}},
      {403, body("quota_reached"), E::QuotaReached{}},
      {403, body("Quota_Reached"), E::Rejected{403, "Quota_Reached"}},  // exact, case-sensitive
      {403, body(std::nullopt), E::Rejected{403, ""}},
      {404, body("mobile_disabled"), E::denied("mobile_disabled")},
      {404, body("desktop_disabled"), E::DesktopDisabled{}},
      {404, body(std::nullopt), E::UploadNotFound{}},
      {404, body("other"), E::UploadNotFound{}},
      {409, body("segment_conflict"), E::SegmentConflict{}},
      {409, body("upload_finalized"), E::UploadFinalized{}},
      {409, body("missing_segments", std::vector<std::uint32_t>{4, 1}), E::MissingSegments{{4, 1}}},
      {409, body("missing_segments"), E::MissingSegments{}},
      {409, body("something_else"), E::Rejected{409, "something_else"}},
      {410, body(std::nullopt), E::UploadExpired{}},
      {413, body("x"), E::PayloadTooLarge{}},
      {422, body("x"), E::UploadInvalid{}},
      {503, body("x"), E::AppUnavailable{}},
      {500, body(std::nullopt), E::Rejected{500, ""}},
      {302, body(std::nullopt), E::Rejected{302, ""}},
      {400, body("bad-code!"), E::Rejected{400, "badcode"}},
      {400, body(std::string(100, 'a')), E::Rejected{400, std::string(64, 'a')}},
      {400, body("é_x-1 2"), E::Rejected{400, "_x12"}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(UploadError::from_status(r.status, r.body, std::nullopt), r.want)
        << r.status << " " << r.body.error.value_or("(none)");
  // The last argument is the wait in seconds, already parsed from the header. Without it a 429
  // still maps to RateLimited, with the default wait.
  EXPECT_EQ(UploadError::from_status(429, {}, 120), E(E::RateLimited{120}));
  EXPECT_EQ(UploadError::from_status(429, {}, std::nullopt), E(E::RateLimited{}));
}

TEST(UploadError, error_bodies_that_do_not_fit_count_as_empty) {
  // Unknown keys are ignored, and an explicit null counts the same as a missing key.
  EXPECT_EQ(ErrorBody::parse(R"({"error":"x","missing":[1,2],"other":true})"),
            body("x", std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(ErrorBody::parse(R"({"error":null,"missing":null})"), body(std::nullopt));
  // One bad field empties the whole result: with "missing":[-1] the valid "x" is dropped too.
  // 4294967296 is one more than 32 bits can hold, a repeated key is refused, and 1.0 does not
  // count as an integer.
  for (const char* bad : {"", "not json", "[]", R"({"error":5})", R"({"error":"x","error":"y"})",
                          R"({"error":"x","missing":[-1]})", R"({"error":"x","missing":[4294967296]})",
                          R"({"error":"x","missing":"1"})", R"({"error":"x","missing":[1.0]})"})
    EXPECT_EQ(ErrorBody::parse(bad), ErrorBody{}) << bad;
}

TEST(RetryAfter, reads_only_plain_whole_seconds) {
  struct Row {
    std::optional<std::string_view> value;
    std::optional<std::uint64_t> want;
  };
  // Spaces and tabs around the number are dropped and a single plus sign is accepted.
  // 18446744073709551615 is the largest 64-bit value; one more gives nothing instead of wrapping
  // or clamping. The date form of the header also gives nothing. One literal is split in two
  // because a hex escape takes in every hex digit after it, so the 7 would otherwise join the
  // escape.
  const Row rows[] = {
      {"120", 120},
      {"  +7 \t", 7},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"7.5", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"7\x7f", std::nullopt},
      {"\xc3\xa9"
       "7",
       std::nullopt},
      {"1 2", std::nullopt},
      {"++1", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Row& r : rows)
    EXPECT_EQ(parse_retry_after(r.value), r.want) << r.value.value_or("(absent)");
}

base::http::Response reply(std::uint16_t status, std::string body = {}) {
  base::http::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST(CheckResponse, app_token_mode_reads_refusals_of_the_token) {
  struct Row {
    std::uint16_t status;
    const char* body;
    bool app;
    UploadError want;
  };
  // The same reply can mean different things for the two token kinds. An empty 400 is denied with
  // "rejected" for an app token but a plain Rejected for an API token, and "installation_revoked"
  // is a denial only in app mode. Codes about the account, such as "quota_reached", keep their
  // meaning with an app token, except on 401, where the status decides.
  const Row rows[] = {
      {401, "", false, E::Unauthorized{}},
      {401, R"({"error":"quota_reached"})", true, E::InvalidToken{}},
      {403, R"({"error":"insufficient_scope"})", true, E::denied("insufficient_scope")},
      {403, R"({"error":"installation_revoked"})", true, E::denied("installation_revoked")},
      {403, R"({"error":"installation_revoked"})", false, E::Rejected{403, "installation_revoked"}},
      {403, R"({"error":"quota_reached"})", true, E::QuotaReached{}},
      {400, "", true, E::denied("rejected")},
      {400, "", false, E::Rejected{400, ""}},
      {404, "", true, E::UploadNotFound{}},
      {409, "<html>", false, E::Rejected{409, ""}},  // an unreadable body never turns into Network
  };
  for (const Row& r : rows)
    EXPECT_EQ(UploadClient::check_response(reply(r.status, r.body),
                                           r.app ? TokenKind::AppToken : TokenKind::ApiToken),
              r.want)
        << r.status << " " << r.body << " " << r.app;

  // Takes the header through the whole path: " 30 " is trimmed and read as 30, while "soon" still
  // gives RateLimited, only without a stated wait.
  auto limited = reply(429);
  limited.headers.append("Retry-After", " 30 ");
  EXPECT_EQ(UploadClient::check_response(limited, TokenKind::ApiToken), E(E::RateLimited{30}));
  limited.headers.set("Retry-After", "soon");
  EXPECT_EQ(UploadClient::check_response(limited, TokenKind::AppToken), E(E::RateLimited{}));
}

TEST(Replies, are_read_strictly) {
  // Strict applies to the fields that are known: the extra keys "x" inside a segment and "y" at
  // the top are let through.
  auto created = decode_created(
      R"({"upload_id":"u1","segment_max_bytes":10,"received":[{"index":2,"sha256":"ab","bytes":3,"x":1}],"y":0})");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->upload_id, "u1");
  EXPECT_EQ(created->received, (std::vector<ReceivedSegment>{{2, "ab", 3}}));
  // A missing "received" means an empty list, whereas a null one is refused further down.
  auto bare = decode_created(R"({"upload_id":"u1","segment_max_bytes":10})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->received.empty());

  auto status = decode_status(R"({"status":"finalized","recording_id":null})");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, ServerStatus::Finalized);
  EXPECT_EQ(status->recording_id, std::nullopt);
  auto finalized = decode_finalized(R"({"recording_id":"r","web_path":"/meetings/r"})");
  ASSERT_TRUE(finalized);
  EXPECT_EQ(finalized->web_path, "/meetings/r");

  // In turn: a required field missing, a negative size, a repeated key, a segment without "bytes",
  // a null list, no text at all, and an array in place of the object.
  for (const char* bad :
       {R"({"upload_id":"u1"})", R"({"upload_id":"u1","segment_max_bytes":-1})",
        R"({"upload_id":"u1","upload_id":"u2","segment_max_bytes":1})",
        R"({"upload_id":"u1","segment_max_bytes":1,"received":[{"index":1,"sha256":"a"}]})",
        R"({"upload_id":"u1","segment_max_bytes":1,"received":null})", "", "[]"})
    EXPECT_FALSE(decode_created(bad)) << bad;
  // Status names are matched exactly, so "Open" fails as much as the unknown "closed".
  for (const char* bad : {R"({"status":"Open"})", R"({"status":"closed"})", R"({"received":[]})",
                          R"({"status":"open","recording_id":5})"})
    EXPECT_FALSE(decode_status(bad)) << bad;
  EXPECT_FALSE(decode_finalized(R"({"recording_id":"r"})"));

  // A successful status with an unreadable body becomes Network, hence transient, unlike an error
  // status, which keeps its own meaning whatever its body. Only the start of the detail is
  // compared, since the rest is the decoder's own wording.
  base::http::Response r = reply(200, "");
  auto empty = UploadClient::json<Finalized>(r);
  ASSERT_FALSE(empty);
  ASSERT_TRUE(empty.error().is<E::Network>());
  EXPECT_TRUE(empty.error().get_if<E::Network>()->detail.starts_with("réponse illisible : "));
  EXPECT_TRUE(empty.error().is_transient());
}

TEST(UploadPath, accepts_the_usual_uuid_forms_and_nothing_else) {
  const std::string want = "/api/mobile/v1/recordings/uploads/67e55044-10b1-426f-9247-bb680e5fe0c8";
  // Upper case, no hyphens, braces and the urn prefix all lead to one lowercase hyphenated path,
  // so one upload has one address.
  for (const char* id : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                         "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                         "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})
    EXPECT_EQ(UploadClient::upload_path(id), want) << id;
  // An id such as "../x", or one with "/finalize" behind it, would lead to another path if it were
  // pasted in as it came.
  for (const char* id : {"", "up_1", "../x", "67e55044-10b1-426f-9247-bb680e5fe0c8/finalize"}) {
    auto p = UploadClient::upload_path(id);
    ASSERT_FALSE(p) << id;
    EXPECT_EQ(p.error(), E::local("identifiant d'upload invalide"));
  }
}

// Comparing the whole text pins key order, escaping and formats at once. The id comes out in lower
// case, Z becomes +00:00, and a fraction appears only when there is one: 09:15:00 stays bare while
// 120 ms is written as .120.
TEST(CreateUploadRequest, is_built_from_the_journal_in_key_order) {
  journal::RecordingJournal r;
  r.client_upload_id = base::uuid::Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8").value();
  r.title = "Réunion \"été\"";
  r.started_at = base::time::parse_rfc3339("2025-03-04T09:15:00Z").value();
  r.consent = {base::time::parse_rfc3339("2025-03-04T09:15:00.120Z").value(), "remote_informed"};
  EXPECT_EQ(
      CreateUploadRequest::from(r).to_json(),
      R"({"client_upload_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"Réunion \"été\"",)"
      R"("started_at":"2025-03-04T09:15:00+00:00","consent":{"confirmed_at":"2025-03-04T09:15:00.120+00:00",)"
      R"("mode":"remote_informed"},"mime":"audio/mp4"})");
}

}  // namespace
}  // namespace upload
