// The self-update status that the state document and the tray show, kept in `Inner::update`.
// The types and their rules live with the update cycle (update/status.h); the cycle changes
// the status, everything else reads it.
#pragma once

#include "update/status.h"

namespace app {

using update::to_text;
using update::UpdatePhase;
using update::UpdateStatus;

}  // namespace app
