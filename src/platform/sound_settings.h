// The desktop's sound settings, the nearest thing this platform has to the system's privacy
// panes for the microphone and for screen capture: there is no permission to grant here, but
// the user can pick and unmute devices there.
#pragma once

namespace platform {

// Starts the first installed sound-settings application among a fixed list of desktop entries
// (the desktop's own sound panel first, then stand-alone mixers). False when none is installed
// or it could not be started. Any thread.
bool open_sound_settings();

}  // namespace platform
