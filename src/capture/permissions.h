// The capture permissions as the state document shows them.
//
//   {"screen": "granted", "microphone": "not_determined"}
#pragma once

#include <string_view>

namespace capture {

enum class PermissionState {
  Granted,
  Denied,
  NotDetermined,
};

// "granted", "denied" or "not_determined".
constexpr std::string_view json_name(PermissionState s) {
  switch (s) {
    case PermissionState::Granted: return "granted";
    case PermissionState::Denied: return "denied";
    case PermissionState::NotDetermined: return "not_determined";
  }
  return "denied";
}

// The JSON object {"screen": ..., "microphone": ...}, keys in that order.
struct Permissions {
  PermissionState screen = PermissionState::NotDetermined;
  PermissionState microphone = PermissionState::NotDetermined;

  friend bool operator==(const Permissions&, const Permissions&) = default;
};

}  // namespace capture
