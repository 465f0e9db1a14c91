/*
 * Translates the errors of sign-in, capture, recorder and updater into the one set of codes the
 * page understands. Each overload picks a code from the error's kind alone, and the recorder's
 * overload passes a capture failure on to the capture one. The result travels as a CommandError
 * until to_json turns it into the page's object.
 */
#include "app/command_error.h"

namespace app {

CommandError CommandError::from(auth::AuthError e) {
  using auth::AuthError;
  switch (e) {
    case AuthError::Timeout: return {CommandCode::SignInTimeout};
    case AuthError::Cancelled: return {CommandCode::SignInCancelled};
    case AuthError::Denied: return {CommandCode::SignInDenied};
    case AuthError::Rejected: return {CommandCode::ExchangeRejected};
    case AuthError::Unavailable: return {CommandCode::AppUnavailable};
    case AuthError::Network: return {CommandCode::Network};
    case AuthError::Browser: return {CommandCode::Browser};
    case AuthError::Keychain: return {CommandCode::Keychain};
    case AuthError::Local: return {CommandCode::Local};
  }
  // Reached only by a value outside the cases above, since each of them returns; the switch has no
  // default, so compilers can warn about an unhandled enumerator.
  return {CommandCode::Local};
}

CommandError CommandError::from(const capture::CaptureError& e) {
  return {e.kind == capture::CaptureError::Kind::PermissionDenied ? CommandCode::ScreenPermissionDenied
                                                                  : CommandCode::CaptureFailed};
}

CommandError CommandError::from(const recorder::RecorderError& e) {
  using Kind = recorder::RecorderError::Kind;
  switch (e.kind) {
    // A refused screen permission met while recording thus keeps its own code,
    // ScreenPermissionDenied, instead of a general recorder failure.
    case Kind::Capture: return from(e.capture);
    case Kind::Encoder: return {CommandCode::EncoderUnavailable};
    case Kind::Storage: return {CommandCode::Storage};
  }
  return {CommandCode::Storage};
}

CommandError CommandError::from(update::UpdateFailure e) {
  using update::UpdateFailure;
  switch (e) {
    case UpdateFailure::UpdateFailed: return {CommandCode::UpdateFailed};
    case UpdateFailure::RecordingInProgress: return {CommandCode::RecordingInProgress};
    case UpdateFailure::UpdateInProgress: return {CommandCode::UpdateInProgress};
    case UpdateFailure::NoUpdate: return {CommandCode::NoUpdate};
  }
  return {CommandCode::UpdateFailed};
}

base::json::Json CommandError::to_json() const {
  base::json::Json j = base::json::Json::object();
  // The wire text is a view into the constant table; the JSON value gets its own string.
  j["code"] = std::string(wire_text());
  return j;
}

}  // namespace app
