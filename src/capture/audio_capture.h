// The recorder's audio capture: the system audio and the microphone, delivered as
// `CaptureEvent`s over the recorder's unbounded event channel.
//
//   auto [tx, rx] = base::rt::unbounded_channel<capture::CaptureEvent>();
//   TRY_VOID(capture->start(tx));        // the capture keeps its own copies of the sender
//   tx = {};                             // so that rx sees the end once the capture stops
//   ...
//   capture->stop();                     // no event after this returns; every copy released
//
// A capture is created not running, started once and stopped once. Events come from the
// capture's own thread; `start` and `stop` block their caller.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/rt/channel.h"
#include "base/rt/clock.h"  // declares base::rt::asio, which channel.h names
#include "capture/types.h"

namespace capture {

// The sending end of the recorder's event channel: copyable, sending never blocks and fails
// only once the receiving end is gone.
using EventSender = base::rt::UnboundedSender<CaptureEvent>;

// Why a capture could not start.
struct CaptureError {
  enum class Kind {
    PermissionDenied,  // "screen_permission_denied"
    Failed,            // "capture_failed", with a message
  };

  Kind kind = Kind::Failed;
  std::string message;  // for Failed

  static CaptureError permission_denied() { return {Kind::PermissionDenied, {}}; }
  static CaptureError failed(std::string message) { return {Kind::Failed, std::move(message)}; }

  // The French display text.
  std::string text() const {
    if (kind == Kind::PermissionDenied)
      return "autorisation d'enregistrement de l'écran et de l'audio système refusée";
    return "capture impossible : " + message;
  }
  // The command code.
  std::string_view code() const {
    return kind == Kind::PermissionDenied ? "screen_permission_denied" : "capture_failed";
  }

  friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

class AudioCapture {
 public:
  virtual ~AudioCapture() = default;

  // Begins capturing and sends events through copies of `sender`. Fails with
  // Failed("capture déjà en cours") while running, leaving the running capture alone.
  virtual std::expected<void, CaptureError> start(EventSender sender) = 0;
  // Ends capturing. Afterwards no event is sent and every copy of the sender is released.
  // Does nothing when not running.
  virtual void stop() = 0;
};

}  // namespace capture
