/*
 * Turns the state structs into JSON by assigning one key after another. The order of the
 * assignments is the order of the keys in the text, which the tests compare literally, so moving a
 * line changes the document. The nested recording goes through its own overload, and the text form
 * prints whatever the object form built.
 */
#include "app/state_view.h"

namespace app {

using base::json::Json;

Json to_json(const RecordingView& view) {
  Json j = Json::object();
  j["client_upload_id"] = view.client_upload_id.to_string();
  j["title"] = view.title;
  j["started_at"] = base::time::format_offset(view.started_at);
  return j;
}

Json to_json(const StateView& view) {
  Json j = Json::object();
  j["signed_in"] = view.signed_in;
  j["via_portal"] = view.via_portal;
  j["account"] = view.account.to_json();
  j["lorvek_url"] = view.lorvek_url;
  j["current_version"] = view.current_version;
  j["platform"] = view.platform;
  j["capture_available"] = view.capture_available;
  Json permissions = Json::object();
  permissions["screen"] = std::string(capture::json_name(view.permissions.screen));
  permissions["microphone"] = std::string(capture::json_name(view.permissions.microphone));
  j["permissions"] = std::move(permissions);
  // Without a recording the key stays and holds null, unlike the two optional update keys, which
  // are left out.
  j["recording"] = view.recording ? to_json(*view.recording) : Json(nullptr);
  j["uploads"] = upload::to_json(view.uploads);
  j["update_phase"] = std::string(to_text(view.update_phase.kind));
  if (view.update_phase.is_ready()) j["update_version"] = view.update_phase.version;
  j["update_manual"] = view.update_manual;
  if (view.update_deferred) j["update_deferred"] = true;
  j["stopping"] = view.stopping;
  return j;
}

std::string to_json_text(const StateView& view) { return base::json::dump_compact(to_json(view)); }

}  // namespace app
