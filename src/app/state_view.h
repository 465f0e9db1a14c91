// The state document: everything the recorder screen and the settings show, built anew from
// `Inner` for each command answer and each "lorvek://state" event, never cached.
//
//   {"signed_in":true,"via_portal":false,"account":{"name":"Ana","email":null,
//    "organization":null},"lorvek_url":"https://lorvek.example/","current_version":"1.0.11",
//    "platform":"macos","capture_available":true,"permissions":{"screen":"granted",
//    "microphone":"granted"},"recording":null,"uploads":[],"update_phase":"idle",
//    "update_manual":false,"stopping":false}
//
// `update_version` follows `update_phase` only when the phase is "ready"; `update_deferred`
// follows `update_manual` only when it is true. Neither is ever written as null.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/update_status.h"
#include "auth/account.h"
#include "base/json/json.h"
#include "base/time/rfc3339.h"
#include "base/uuid/uuid.h"
#include "capture/permissions.h"
#include "upload/queue.h"

namespace app {

// The recording that runs now.
struct RecordingView {
  base::uuid::Uuid client_upload_id;
  std::string title;                 // as the journal holds it
  base::time::UtcTime started_at{};  // written with the offset +00:00

  friend bool operator==(const RecordingView&, const RecordingView&) = default;
};

struct StateView {
  bool signed_in = false;
  bool via_portal = false;
  auth::AccountInfo account;
  std::string lorvek_url;       // the Lorvek base address, ending with "/"
  std::string current_version;  // the running version
  std::string platform;         // the platform word the servers know
  bool capture_available = true;
  capture::Permissions permissions;
  std::optional<RecordingView> recording;
  std::vector<upload::UploadView> uploads;  // newest first
  UpdatePhase update_phase;
  bool update_manual = false;
  bool update_deferred = false;
  bool stopping = false;

  friend bool operator==(const StateView&, const StateView&) = default;
};

// Keys "client_upload_id", "title", "started_at", in that order.
base::json::Json to_json(const RecordingView& view);
// The fifteen keys in the documented order (thirteen when nothing is ready or deferred).
base::json::Json to_json(const StateView& view);
// The compact text of to_json, no white space.
std::string to_json_text(const StateView& view);

}  // namespace app
