// The failure codes of the application's commands, as the web UI reads them: one enumerator
// each, and its snake_case wire text in the one table below, so that a misspelt code does not
// compile.
//
//   return std::unexpected(app::CommandError{app::CommandCode::NotSignedIn});
//   app::wire_text(app::CommandCode::NotSignedIn);   // "not_signed_in"
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace app {

// Kept in alphabetical order of their texts; a new code goes into the table too.
enum class CommandCode : std::uint8_t {
  AlreadyRecording,
  AppUnavailable,
  Browser,
  CaptureFailed,
  ConsentRequired,
  EncoderUnavailable,
  ExchangeRejected,
  InvalidPane,
  InvalidPath,
  Keychain,
  Local,
  Network,
  NoUpdate,
  NotDeletable,
  NotRecording,
  NotSignedIn,
  RecordingInProgress,
  ScreenPermissionDenied,
  SignInCancelled,
  SignInDenied,
  SignInInProgress,
  SignInTimeout,
  Storage,
  UpdateFailed,
  UpdateInProgress,
};

// Every code with its wire text, in the enumeration's order.
inline constexpr std::array<std::pair<CommandCode, std::string_view>, 25> kCommandCodes = {{
    {CommandCode::AlreadyRecording, "already_recording"},
    {CommandCode::AppUnavailable, "app_unavailable"},
    {CommandCode::Browser, "browser"},
    {CommandCode::CaptureFailed, "capture_failed"},
    {CommandCode::ConsentRequired, "consent_required"},
    {CommandCode::EncoderUnavailable, "encoder_unavailable"},
    {CommandCode::ExchangeRejected, "exchange_rejected"},
    {CommandCode::InvalidPane, "invalid_pane"},
    {CommandCode::InvalidPath, "invalid_path"},
    {CommandCode::Keychain, "keychain"},
    {CommandCode::Local, "local"},
    {CommandCode::Network, "network"},
    {CommandCode::NoUpdate, "no_update"},
    {CommandCode::NotDeletable, "not_deletable"},
    {CommandCode::NotRecording, "not_recording"},
    {CommandCode::NotSignedIn, "not_signed_in"},
    {CommandCode::RecordingInProgress, "recording_in_progress"},
    {CommandCode::ScreenPermissionDenied, "screen_permission_denied"},
    {CommandCode::SignInCancelled, "sign_in_cancelled"},
    {CommandCode::SignInDenied, "sign_in_denied"},
    {CommandCode::SignInInProgress, "sign_in_in_progress"},
    {CommandCode::SignInTimeout, "sign_in_timeout"},
    {CommandCode::Storage, "storage"},
    {CommandCode::UpdateFailed, "update_failed"},
    {CommandCode::UpdateInProgress, "update_in_progress"},
}};

namespace detail {
constexpr bool command_codes_in_order() {
  for (std::size_t i = 0; i < kCommandCodes.size(); ++i)
    if (static_cast<std::size_t>(kCommandCodes[i].first) != i) return false;
  return true;
}
}  // namespace detail
static_assert(detail::command_codes_in_order() &&
                  static_cast<std::size_t>(CommandCode::UpdateInProgress) + 1 == kCommandCodes.size(),
              "kCommandCodes lists every code, in order");

// The code's wire text.
constexpr std::string_view wire_text(CommandCode code) {
  return kCommandCodes[static_cast<std::size_t>(code)].second;
}

}  // namespace app
