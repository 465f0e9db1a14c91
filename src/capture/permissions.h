// The capture permissions as the state document shows them.
//
//   {"screen": "granted", "microphone": "not_determined"}
#pragma once

#include <string_view>

namespace capture {

enum class PermissionState {
  granted,
  denied,
  not_determined,
};

// "granted", "denied" or "not_determined".
constexpr std::string_view json_name(PermissionState s) {
  switch (s) {
    case PermissionState::granted: return "granted";
    case PermissionState::denied: return "denied";
    case PermissionState::not_determined: return "not_determined";
  }
  return "denied";
}

// The JSON object {"screen": ..., "microphone": ...}, keys in that order.
struct Permissions {
  PermissionState screen = PermissionState::not_determined;
  PermissionState microphone = PermissionState::not_determined;

  friend bool operator==(const Permissions&, const Permissions&) = default;
};

}  // namespace capture
