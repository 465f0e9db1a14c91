// The failure answer of the application's commands: one code (app/command_code.h) that the
// web UI turns into a localized message.
//
//   return app::refuse(app::CommandCode::NotSignedIn);
//   return std::unexpected(app::CommandError::from(recorder_error));   // "storage", ...
//   // the page receives {"code":"not_signed_in"}
#pragma once

#include <expected>
#include <string_view>

#include "app/command_code.h"
#include "auth/error.h"
#include "base/json/json.h"
#include "capture/audio_capture.h"
#include "recorder/error.h"
#include "update/status.h"

namespace app {

struct CommandError {
  CommandCode code;

  // The sign-in kinds' codes: "sign_in_timeout", "sign_in_cancelled", "sign_in_denied",
  // "exchange_rejected", "app_unavailable", "network", "browser", "keychain", "local".
  static CommandError from(auth::AuthError e);
  // "screen_permission_denied" or "capture_failed"; the message is dropped.
  static CommandError from(const capture::CaptureError& e);
  // The code of the capture error it carries, "encoder_unavailable" or "storage"; any text is
  // dropped.
  static CommandError from(const recorder::RecorderError& e);
  // "update_failed", "recording_in_progress", "update_in_progress" or "no_update".
  static CommandError from(update::UpdateFailure e);

  // The code's wire text.
  std::string_view wire_text() const { return app::wire_text(code); }
  // The object {"code": wire text}, the one key.
  base::json::Json to_json() const;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// A refusal with `code`, as a command body returns it.
inline std::unexpected<CommandError> refuse(CommandCode code) {
  return std::unexpected(CommandError{code});
}

}  // namespace app
