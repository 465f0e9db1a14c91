// The content of a recording's journal.json: what was recorded and how far its upload came.
//
// Plain values, in the order of their keys in the file. `format.h` turns them into the file's
// bytes and back; `journal.h` keeps them on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time/rfc3339.h"
#include "base/uuid/uuid.h"

namespace journal {

using base::time::UtcTime;

// The only format version written and read.
inline constexpr std::uint32_t kJournalVersion = 1;

// The consent mode that the start command writes.
inline constexpr std::string_view kConsentRemoteInformed = "remote_informed";

struct Consent {
  UtcTime confirmed_at{};
  std::string mode;

  friend bool operator==(const Consent&, const Consent&) = default;
};

// A segment's upload progress.
enum class SegmentState {
  Written,  // "written": stored on disk
  Sent,     // "sent": an upload of it was started
  Acked,    // "acked": the server holds it with this SHA-256
};

std::string_view to_text(SegmentState state);
std::optional<SegmentState> segment_state_from_text(std::string_view text);

struct SegmentEntry {
  std::uint32_t index = 0;
  std::string sha256;  // 64 lower-case hex digits, as the recorder computed it; never recomputed
  std::uint64_t bytes = 0;
  std::uint64_t duration_ms = 0;
  SegmentState state = SegmentState::Written;

  friend bool operator==(const SegmentEntry&, const SegmentEntry&) = default;
};

// The final result of a recording's upload: finalised on the server, or failed for good.
struct Outcome {
  struct Finalized {
    std::string recording_id;
    std::string web_path;  // the recording's page in the Lorvek web application
    friend bool operator==(const Finalized&, const Finalized&) = default;
  };
  struct Failed {
    std::string code;  // the upload failure's snake_case code ("empty_recording", ...)
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Finalized, Failed> value;

  static Outcome finalized(std::string recording_id, std::string web_path) {
    return Outcome{Finalized{std::move(recording_id), std::move(web_path)}};
  }
  static Outcome failed(std::string code) { return Outcome{Failed{std::move(code)}}; }

  // The variant's data, or nullptr.
  const Finalized* as_finalized() const { return std::get_if<Finalized>(&value); }
  const Failed* as_failed() const { return std::get_if<Failed>(&value); }

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

struct RecordingJournal {
  std::uint32_t version = kJournalVersion;
  base::uuid::Uuid client_upload_id;
  std::optional<std::string> organization_id;  // the key is left out of the file when absent
  std::optional<std::string> subject_id;       // the key is left out of the file when absent
  std::string title;
  UtcTime started_at{};
  Consent consent;
  std::optional<std::string> upload_id;  // written null while absent
  std::vector<SegmentEntry> segments;    // sorted by index, at most one entry per index
  bool capture_finished = false;
  std::optional<Outcome> outcome;  // written null while absent

  friend bool operator==(const RecordingJournal&, const RecordingJournal&) = default;
};

}  // namespace journal
