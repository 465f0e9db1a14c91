// The failure answer of the application's commands: one short snake_case code that the web UI
// turns into a localized message.
//
//   return std::unexpected(app::CommandError::create("not_signed_in"));
//   return std::unexpected(app::CommandError::from(recorder_error));   // "storage", ...
//   // the page receives {"code":"not_signed_in"}
#pragma once

#include <string>
#include <string_view>

#include "auth/error.h"
#include "base/json/json.h"
#include "capture/audio_capture.h"
#include "recorder/error.h"

namespace app {

struct CommandError {
  std::string code;

  static CommandError create(std::string_view code) { return CommandError{std::string(code)}; }

  // The sign-in kinds' codes: "sign_in_timeout", "sign_in_cancelled", "sign_in_denied",
  // "exchange_rejected", "app_unavailable", "network", "browser", "keychain", "local".
  static CommandError from(auth::AuthError e) { return create(auth::code(e)); }
  // "screen_permission_denied" or "capture_failed"; the message is dropped.
  static CommandError from(const capture::CaptureError& e) { return create(e.code()); }
  // The code of the capture error it carries, "encoder_unavailable" or "storage"; any text is
  // dropped.
  static CommandError from(const recorder::RecorderError& e) { return create(e.code()); }

  // The object {"code": code}, the one key.
  base::json::Json to_json() const;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

}  // namespace app
