// The application's side of a running recorder: keeps the tray's view of the recording
// current, forwards each status to the local web UI, wakes the upload worker when there is new
// audio, and handles a recording that ended on its own.
//
//   auto observer = std::make_shared<app::Observer>(inner, client_upload_id);
//   recorder::start(std::move(capture), std::move(encoder), journal, observer);
//
// Every call comes on the recorder thread. The observer holds `Inner` weakly and does nothing
// once it is gone. `ended` removes the recording from `Inner::active` only when it is still the
// active one under the same id: after a user's stop it only wakes the upload worker. A
// recording that ended on its own is marked interrupted, a deferred sign-out and update check
// go ahead, its recorder is stopped from a thread of its own (the recorder thread cannot join
// itself), and the UI gets "lorvek://interrupted" (with the recorder's error code, so that a
// full disk is not shown as a lost device) and then "lorvek://state".
#pragma once

#include <cstdint>
#include <memory>

#include "base/uuid/uuid.h"
#include "recorder/observer.h"

namespace app {

struct Inner;

class Observer final : public recorder::RecorderObserver {
 public:
  Observer(std::weak_ptr<Inner> inner, base::uuid::Uuid client_upload_id)
      : inner_(std::move(inner)), client_upload_id_(client_upload_id) {}

  // Sets `Inner::voice_only` (the microphone has carried signal while the system audio is
  // silent or unavailable) and `Inner::elapsed_ms`, then sends "lorvek://recorder" with the
  // status.
  void status(const recorder::RecorderStatus& status) override;
  // Wakes the upload worker.
  void segment_written(std::uint32_t index) override;
  void ended(const recorder::RecordingResult& result) override;

 private:
  std::weak_ptr<Inner> inner_;
  base::uuid::Uuid client_upload_id_;
};

}  // namespace app
