// The recorder's audio capture on PulseAudio (or PipeWire's PulseAudio server).
//
// Two record streams, 32-bit float at 48 kHz: the monitor of the default sink is the system
// audio (stereo) and the default source is the microphone, in the source's own channels (the
// mixer makes it mono, the same on every server). Both follow the server's
// defaults: when the default sink or source changes, the stream is moved there and
// `DeviceChanged` is sent. A default source that is itself a sink's monitor, or none at all,
// means there is no microphone: `Issue(Microphone, NoDevice)` is sent and the system audio is
// recorded alone. So it is when the microphone's stream fails (its source went away, cannot be
// opened, or is not ready within the start's 15 s): a microphone never ends or refuses the
// capture, and the default source is taken up again at the next change of the server's
// defaults. Presentation times are on CLOCK_MONOTONIC, derived from each stream's count
// of frames since its first data, anchored once.
//
// The application's own sound is not excluded: it plays into the default sink like any other.
//
//   platform::PulseCapture capture;
//   TRY_VOID(capture.start(sender));   // blocks until both streams record (at most 15 s)
//   ...
//   capture.stop();                    // no event after this returns
//
// Every callback runs on the capture's own thread ("lorvek-capture", a libpulse threaded main
// loop); `start` and `stop` run on the caller's thread and must not run on that one.
#pragma once

#include <expected>
#include <memory>

#include "capture/audio_capture.h"
#include "capture/permissions.h"

namespace platform {

// There is no capture permission on this platform: both read "granted".
capture::Permissions capture_permissions();

class PulseCapture final : public capture::AudioCapture {
 public:
  PulseCapture();
  ~PulseCapture() override;  // stops
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  // Connects to the server of the environment (never spawns one), finds the default sink and
  // source and starts the streams. Errors: Failed with "capture déjà en cours", "PulseAudio
  // ne répond pas" (nothing within 15 s), "aucune sortie audio" (no default sink) or
  // "PulseAudio " and the server's error text.
  std::expected<void, capture::CaptureError> start(capture::EventSender sender) override;
  // Disconnects and joins the capture's thread. A failure of the server or of the system
  // stream after the start is sent as Stopped("PulseAudio " and the error text) once; the
  // capture still needs stop().
  void stop() override;

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

}  // namespace platform
