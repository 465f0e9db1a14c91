// One recording: a thread named "lorvek-recorder" that owns the capture, the mixer, the
// encoder and the segment cutter from the capture's start to the recording's end.
//
//   auto handle = TRY(recorder::start(std::move(capture), std::move(encoder), journal, observer));
//   ...                                        // statuses and segments reach the observer
//   auto summary = std::move(handle).stop();   // blocks: the rest is stored, the thread joined
//
// The thread waits at most 20 ms for capture events, mixes and encodes every 50 ms, reports a
// status every 100 ms and looks at its stop flag after each turn. The loop also ends on a
// Stopped event (the summary then carries its message), on an encoder or storage error and
// when every sender of the event channel is gone. In every case the capture is stopped and
// what it delivered is rendered, encoded and stored before `RecorderObserver::ended`.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <thread>

#include "base/rt/channel.h"
#include "base/rt/clock.h"  // declares base::rt::asio, which channel.h names
#include "capture/audio_capture.h"
#include "capture/encoder.h"
#include "capture/host_clock.h"
#include "journal/journal.h"
#include "recorder/error.h"
#include "recorder/observer.h"
#include "recorder/pipeline.h"

namespace recorder {

// The running recorder, held by the application while the recording is active.
class RecorderHandle {
 public:
  RecorderHandle(RecorderHandle&&) noexcept = default;
  RecorderHandle& operator=(RecorderHandle&&) = delete;
  // A handle dropped without stop() stops and joins all the same (or, on the recorder thread
  // itself, lets the thread finish alone).
  ~RecorderHandle();

  // Sets the stop flag and joins the thread: the recording's result. A thread that died of a
  // fault gives Storage("fil d'enregistrement interrompu"). Never on the recorder thread.
  RecordingResult stop() &&;

  const journal::SharedJournal& journal() const { return journal_; }

 private:
  struct Outcome;
  friend std::expected<RecorderHandle, RecorderError> start(std::unique_ptr<capture::AudioCapture>,
                                                            std::unique_ptr<capture::AacEncoder>,
                                                            journal::SharedJournal,
                                                            std::shared_ptr<RecorderObserver>,
                                                            HostClock);
  RecorderHandle() = default;
  void join();

  std::shared_ptr<std::atomic<bool>> stop_requested_;
  journal::SharedJournal journal_;
  std::thread thread_;
  std::shared_ptr<Outcome> outcome_;  // the thread's result, once it has one
};

// Starts the capture (blocking while it starts) and the recorder thread. A capture that
// refuses gives RecorderError::Capture; a thread that cannot be made gives Storage with the
// system's text. `clock` is the host clock for timestamps and the loop's timers.
std::expected<RecorderHandle, RecorderError> start(std::unique_ptr<capture::AudioCapture> capture,
                                                   std::unique_ptr<capture::AacEncoder> encoder,
                                                   journal::SharedJournal journal,
                                                   std::shared_ptr<RecorderObserver> observer,
                                                   HostClock clock = capture::host_time_ns);

// The recorder thread's body: the loop, then the capture's stop and the flush.
RecordingResult run(Pipeline& pipeline, capture::AudioCapture& capture,
                    base::rt::Receiver<capture::CaptureEvent>& events,
                    const std::atomic<bool>& stop_requested, const HostClock& clock);

}  // namespace recorder
