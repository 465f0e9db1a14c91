/*
 * Runs a recording on a thread of its own. start begins the capture, builds the Pipeline and gives
 * both to a thread that calls run, while the RecorderHandle keeps the stop flag and the shared
 * Outcome. run feeds events to the pipeline until a stop, an error or the end of the stream, then
 * stops the capture, takes what is left in the channel and flushes. The result goes to the
 * observer first and then into Outcome, where stop finds it after joining the thread.
 */
#include "recorder/recorder.h"

#include <pthread.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/log/log.h"

namespace recorder {

namespace {

// With no events arriving, this bounds how long the loop sleeps before it looks at the clock and
// the stop flag again.
constexpr auto kEventWait = std::chrono::milliseconds(20);
constexpr std::int64_t kMixEveryNs = 50'000'000;
constexpr std::int64_t kStatusEveryNs = 100'000'000;

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = base::log::logger("lorvek_desktop_lib::recorder");
  return logger;
}

}  // namespace

// The thread's result, set as its last act before it ends.
struct RecorderHandle::Outcome {
  std::mutex mutex;
  // Stays empty when an exception ended the thread; stop then reports an error.
  std::optional<RecordingResult> result;
};

RecordingResult run(Pipeline& pipeline, capture::AudioCapture& capture,
                    base::rt::Receiver<capture::CaptureEvent>& events,
                    const std::atomic<bool>& stop_requested, const HostClock& clock) {
  std::optional<std::string> interruption;
  std::optional<RecorderError> loop_error;
  // A stop requested this early skips the loop but not the steps after it, so the capture is still
  // stopped and the pipeline flushed.
  if (!stop_requested.load()) {
    std::int64_t last_mix = clock();
    std::int64_t last_status = last_mix;
    for (;;) {
      auto event = events.receive_for(kEventWait);
      if (event) {
        if (auto stopped = pipeline.on_event(std::move(*event), clock())) {
          log()->warn("capture interrompue : {}", *stopped);
          interruption = std::move(stopped);
          break;
        }
      } else if (event.error() == base::rt::ReceiveError::Closed) {
        // Only a closed channel ends the loop here. A timeout goes on below, which keeps mixing
        // and status reports going while no event arrives.
        break;
      }
      // One reading for the turn, so that a status never runs ahead of its mix.
      const std::int64_t now = clock();
      if (now - last_mix >= kMixEveryNs) {
        // Counts from the turn that did the work, not from a fixed grid: a mix due at 50 ms but
        // made at 65 ms is followed by one at 115 ms or later, with no burst to catch up.
        last_mix = now;
        if (auto mixed = pipeline.mix(now); !mixed) {
          loop_error = std::move(mixed).error();
          break;
        }
      }
      if (now - last_status >= kStatusEveryNs) {
        last_status = now;
        pipeline.observer().status(pipeline.status(now));
      }
      if (stop_requested.load()) break;
    }
  }

  capture.stop();
  // What the capture sent before it stopped still counts; only its audio matters now.
  while (auto event = events.try_receive()) {
    // A Stopped event found here is passed over, so `interruption` is set only when such an event
    // ended the loop.
    if (std::holds_alternative<capture::Audio>(*event)) pipeline.on_event(std::move(*event), clock());
  }
  // Runs even after an error in the loop, to store what can still be stored.
  auto flushed = pipeline.flush();

  // The loop's error came first, so it is the one reported when the flush fails as well.
  if (loop_error) return std::unexpected(std::move(*loop_error));
  if (!flushed) return std::unexpected(std::move(flushed).error());
  return pipeline.summary(std::move(interruption));
}

std::expected<RecorderHandle, RecorderError> start(std::unique_ptr<capture::AudioCapture> capture,
                                                   std::unique_ptr<capture::AacEncoder> encoder,
                                                   journal::SharedJournal journal,
                                                   std::shared_ptr<RecorderObserver> observer,
                                                   HostClock clock) {
  auto [sender, receiver] = base::rt::unbounded_channel<capture::CaptureEvent>();
  if (auto started = capture->start(std::move(sender)); !started)
    return std::unexpected(RecorderError::from_capture(std::move(started).error()));
  // The capture holds the only senders now, so the channel ends once it stops.

  const std::int64_t t0 = clock();
  // The flag and the outcome are shared because either side may go first: when the handle is
  // destroyed on the recorder thread itself, that thread still uses both afterwards.
  auto stop_requested = std::make_shared<std::atomic<bool>>(false);
  auto pipeline = std::make_unique<Pipeline>(std::move(encoder), journal, std::move(observer), t0);
  auto outcome = std::make_shared<RecorderHandle::Outcome>();

  RecorderHandle handle;
  handle.stop_requested_ = stop_requested;
  handle.journal_ = journal;
  handle.outcome_ = outcome;

  // What the thread owns. It takes it over once it runs; until then it stays here, so that a
  // thread that cannot be made leaves the capture to be stopped below.
  struct Work {
    std::unique_ptr<Pipeline> pipeline;
    std::unique_ptr<capture::AudioCapture> capture;
    base::rt::Receiver<capture::CaptureEvent> events;
    std::shared_ptr<std::atomic<bool>> stop_requested;
    std::shared_ptr<RecorderHandle::Outcome> outcome;
    HostClock clock;
  };
  auto work = std::make_unique<Work>(Work{std::move(pipeline), std::move(capture), std::move(receiver),
                                          stop_requested, outcome, std::move(clock)});
  try {
    handle.thread_ = std::thread([w = work.get()] {
      // Until `work` is released below, two owners name the same object. Nothing that can throw or
      // that reads through `work` may come between the thread's creation and that release.
      std::unique_ptr<Work> own(w);
      // Linux allows thread names of 15 characters, which this one fills exactly; with a longer
      // one the call fails and the name is not set.
      pthread_setname_np(pthread_self(), "lorvek-recorder");
      try {
        RecordingResult result =
            run(*own->pipeline, *own->capture, own->events, *own->stop_requested, own->clock);
        // Must come before the result is moved into the outcome below.
        own->pipeline->observer().ended(result);
        // Lets go of the encoder and of the pipeline's shares in the journal and the observer
        // before the result is published.
        own->pipeline.reset();
        std::lock_guard lock(own->outcome->mutex);
        own->outcome->result = std::move(result);
      } catch (const std::exception& e) {
        // An exception that left the thread's function would end the whole process, so it stops
        // here and the capture is shut down.
        log()->error("fil d'enregistrement interrompu : {}", e.what());
        own->capture->stop();
      } catch (...) {
        log()->error("fil d'enregistrement interrompu");
        own->capture->stop();
      }
    });
  } catch (const std::system_error& e) {
    // The capture has been running since before the thread was tried, and no run call will stop
    // it.
    work->capture->stop();
    return std::unexpected(RecorderError::storage(e.what()));
  }
  (void)work.release();  // the thread owns it now
  return handle;
}

RecorderHandle::~RecorderHandle() {
  // True for a handle that was moved from or already stopped, which has no thread left to end.
  if (!thread_.joinable()) return;
  // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
  // process, so it is detached.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  stop_requested_->store(true);
  thread_.join();
}

RecordingResult RecorderHandle::stop() && {
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) {
    if (thread_.joinable()) thread_.detach();  // never joins itself
    return std::unexpected(RecorderError::storage("fil d'enregistrement interrompu"));
  }
  stop_requested_->store(true);
  // Returns only after run has flushed and the outcome has been set, or after an exception has
  // ended the thread.
  thread_.join();
  std::lock_guard lock(outcome_->mutex);
  if (!outcome_->result)
    return std::unexpected(RecorderError::storage("fil d'enregistrement interrompu"));
  return std::move(*outcome_->result);
}

}  // namespace recorder
