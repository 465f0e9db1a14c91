/*
 * Converts a recording journal to JSON text and back. Writing copies the record member by member
 * into a document and prints it. Reading parses the text strictly, then fills a record field by
 * field; the first field that fails ends the read with an IoError, so no partly filled record
 * reaches the caller. The two directions share the member names and the state and outcome words,
 * so a change to one must be matched in the other.
 */
#include "journal/format.h"

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/try.h"

namespace journal {

namespace {

using base::json::Json;
using base::json::JsonError;

// Turns a JsonError into an IoError of kind Other, keeping its message. The readers below return
// IoError, so JSON lookups pass through here before TRY hands an error up.
template <class T>
std::expected<T, IoError> checked(std::expected<T, JsonError> r) {
  if (!r) return std::unexpected(IoError::other(std::move(r).error().message));
  return std::move(r).value();
}

// Fails in two ways: the member is not a usable string, or its text is not an RFC 3339 time. The
// second message quotes the key and the text.
std::expected<UtcTime, IoError> get_time(const Json& object, std::string_view key) {
  auto text = TRY(checked(base::json::get_string(object, key)));
  auto t = base::time::parse_rfc3339(text);
  if (!t)
    return std::unexpected(IoError::other(fmt::format("field `{}`: invalid time `{}`", key, text)));
  return *t;
}

// Writes an absent value as an explicit null, unlike organization_id and subject_id, whose keys
// are left out.
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Checks each field by itself only. The index is not compared with other entries, and the hash is
// taken as text without checking its length or digits.
std::expected<SegmentEntry, IoError> parse_segment(const Json& e) {
  SegmentEntry s;
  s.index = TRY(checked(base::json::get_integer<std::uint32_t>(e, "index")));
  s.sha256 = TRY(checked(base::json::get_string(e, "sha256")));
  s.bytes = TRY(checked(base::json::get_integer<std::uint64_t>(e, "bytes")));
  s.duration_ms = TRY(checked(base::json::get_integer<std::uint64_t>(e, "duration_ms")));
  auto state = TRY(checked(base::json::get_string(e, "state")));
  // An unknown state is refused rather than mapped to a default, so a misspelt "ackd" cannot pass
  // as a segment in some other state.
  auto parsed = segment_state_from_text(state);
  if (!parsed) return std::unexpected(IoError::other(fmt::format("unknown segment state `{}`", state)));
  s.state = *parsed;
  return s;
}

std::expected<std::optional<Outcome>, IoError> parse_outcome(const Json& doc) {
  const Json* o = TRY(checked(base::json::get_optional_object(doc, "outcome")));
  // A null pointer means there is no outcome yet, which is a successful result and not an error.
  if (o == nullptr) return std::optional<Outcome>{};
  auto kind = TRY(checked(base::json::get_string(*o, "kind")));
  // The kind decides which other members are required: "finalized" needs recording_id and
  // web_path, "failed" needs code.
  if (kind == "finalized") {
    auto recording_id = TRY(checked(base::json::get_string(*o, "recording_id")));
    auto web_path = TRY(checked(base::json::get_string(*o, "web_path")));
    return Outcome::finalized(std::move(recording_id), std::move(web_path));
  }
  if (kind == "failed") return Outcome::failed(TRY(checked(base::json::get_string(*o, "code"))));
  return std::unexpected(IoError::other(fmt::format("unknown outcome kind `{}`", kind)));
}

}  // namespace

// These words are stored in journal.json. Renaming one makes existing journals unreadable, and
// segment_state_from_text must accept exactly the same set.
std::string_view to_text(SegmentState state) {
  switch (state) {
    case SegmentState::Written: return "written";
    case SegmentState::Sent: return "sent";
    case SegmentState::Acked: return "acked";
  }
  // Reached only by a value outside the three enumerators, which a cast could produce.
  return "written";
}

std::optional<SegmentState> segment_state_from_text(std::string_view text) {
  if (text == "written") return SegmentState::Written;
  if (text == "sent") return SegmentState::Sent;
  if (text == "acked") return SegmentState::Acked;
  return std::nullopt;
}

// Members are added in the order in which they should appear in the output, so moving a line here
// moves the member in the file.
std::string serialize_journal(const RecordingJournal& r) {
  Json doc = Json::object();
  doc["version"] = r.version;
  doc["client_upload_id"] = r.client_upload_id.to_string();
  if (r.organization_id) doc["organization_id"] = *r.organization_id;
  if (r.subject_id) doc["subject_id"] = *r.subject_id;
  doc["title"] = r.title;
  doc["started_at"] = base::time::format_z(r.started_at);
  Json consent = Json::object();
  consent["confirmed_at"] = base::time::format_z(r.consent.confirmed_at);
  consent["mode"] = r.consent.mode;
  doc["consent"] = std::move(consent);
  doc["upload_id"] = optional_text(r.upload_id);
  Json segments = Json::array();
  // Entries keep the order of the vector; nothing is sorted here.
  for (const SegmentEntry& s : r.segments) {
    Json e = Json::object();
    e["index"] = s.index;
    e["sha256"] = s.sha256;
    e["bytes"] = s.bytes;
    e["duration_ms"] = s.duration_ms;
    e["state"] = std::string(to_text(s.state));
    segments.push_back(std::move(e));
  }
  doc["segments"] = std::move(segments);
  doc["capture_finished"] = r.capture_finished;
  // The outcome key is present in both cases: null while the recording is undecided, otherwise an
  // object whose "kind" tells the reader which members follow.
  if (!r.outcome) {
    doc["outcome"] = nullptr;
  } else {
    Json o = Json::object();
    if (const auto* f = r.outcome->as_finalized()) {
      o["kind"] = "finalized";
      o["recording_id"] = f->recording_id;
      o["web_path"] = f->web_path;
    } else if (const auto* f = r.outcome->as_failed()) {
      o["kind"] = "failed";
      o["code"] = f->code;
    }
    doc["outcome"] = std::move(o);
  }
  return base::json::dump_pretty(doc);
}

std::expected<RecordingJournal, IoError> parse_journal(std::string_view text) {
  Json doc = TRY(checked(base::json::parse_strict(text)));
  // Valid JSON such as [] or 7 parses without error, so the root type is checked before members
  // are looked up.
  if (!doc.is_object()) return std::unexpected(IoError::other("the journal is not a JSON object"));

  RecordingJournal r;
  r.version = TRY(checked(base::json::get_integer<std::uint32_t>(doc, "version")));
  auto id_text = TRY(checked(base::json::get_string(doc, "client_upload_id")));
  auto id = base::uuid::Uuid::parse(id_text);
  if (!id)
    return std::unexpected(
        IoError::other(fmt::format("field `client_upload_id`: invalid UUID `{}`", id_text)));
  r.client_upload_id = *id;
  r.organization_id = TRY(checked(base::json::get_optional_string(doc, "organization_id")));
  r.subject_id = TRY(checked(base::json::get_optional_string(doc, "subject_id")));
  r.title = TRY(checked(base::json::get_string(doc, "title")));
  r.started_at = TRY(get_time(doc, "started_at"));
  // This pointer, like the one for segments, refers into doc and is valid only while doc lives.
  const Json* consent = TRY(checked(base::json::get_object(doc, "consent")));
  r.consent.confirmed_at = TRY(get_time(*consent, "confirmed_at"));
  r.consent.mode = TRY(checked(base::json::get_string(*consent, "mode")));
  r.upload_id = TRY(checked(base::json::get_optional_string(doc, "upload_id")));
  const Json* segments = TRY(checked(base::json::get_array(doc, "segments")));
  r.segments.reserve(segments->size());
  // One bad entry refuses the whole journal, since TRY returns from parse_journal itself.
  for (const Json& e : *segments) r.segments.push_back(TRY(parse_segment(e)));
  r.capture_finished = TRY(checked(base::json::get_bool(doc, "capture_finished")));
  r.outcome = TRY(parse_outcome(doc));

  // The version is compared last, so a journal of another version that also lacks a required
  // member is refused with the message about that member.
  if (r.version != kJournalVersion)
    return std::unexpected(IoError::other("version de journal inconnue"));
  return r;
}

}  // namespace journal
