// The recording commands: `start_recording` and `stop_recording` for the local web UI, the
// shared stop of the active recording (also the tray's stop item) and the stop before exit.
//
//   app::register_recording(shell_app.commands(), lookup, recorder_parts);   // with the others
//   // page: await invoke("start_recording", {title: "Point hebdo", consent: true})
//   //         ->  the state document with its "recording", or {"code":"not_signed_in"} ...
//   // page: await invoke("stop_recording")  ->  the state document, or {"code":"not_recording"}
//
// One recording runs at a time. A start is refused while another starts, runs or stops
// ("already_recording") and while an update installs ("update_in_progress"); a pending
// sign-out is completed first (its own code when that fails). It needs the recorder signed in
// ("not_signed_in") and the user's consent ("consent_required"), creates the recording's
// journal folder ("storage") and starts the recorder on the blocking pool: an encoder that
// cannot be made is "encoder_unavailable", a capture that refuses gives its own code, and the
// folder is deleted again. A start whose blocking part never came back is "capture_failed"
// and leaves its folder behind, untracked. While a start runs, `Activity::starting` is set;
// its guard clears it on every exit, abandonment of the task included.
//
// A stop takes the recording out of `Inner::active` and stops its recorder on the blocking
// pool: the last, shorter segment is written and the journal saved. An error of the recorder
// is only logged; the stop still answers the state. A recording whose recorder ended in an
// error gets its journal marked "capture finished" once its thread has ended, so that its
// upload is finalised with the segments it has instead of waiting for more.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/commands.h"
#include "capture/audio_capture.h"
#include "capture/encoder.h"
#include "recorder/recorder.h"

namespace shell {
class CommandRegistry;
}

namespace app {

struct Inner;
struct ActiveRecording;

// What the blocking start of a recording makes: a capture that is not running and the
// encoder. Called on the blocking pool.
struct RecorderParts {
  std::function<std::unique_ptr<capture::AudioCapture>()> capture;
  // The encoder, or the message of its failure.
  std::function<std::expected<std::unique_ptr<capture::AacEncoder>, std::string>()> encoder;
};

// This platform's capture (PulseAudio) and encoder (AAC-LC, 48 kHz stereo), which app::run
// gives the recording commands.
RecorderParts platform_recorder_parts();

// The body of `start_recording`; runs on the runtime, with `parts` making the recording's
// capture and encoder. Answers the state document or the failure code. The title is trimmed of
// white space and cleaned (no control characters, at most 300 characters); an empty title is
// accepted.
boost::asio::awaitable<Answer> start_recording(std::shared_ptr<Inner> inner, std::string title,
                                               bool consent, RecorderParts parts);

// Stops the active recording; runs on the runtime. "not_recording" when a stop already runs
// or nothing records; "storage" when the blocking stop did not come back (the recording is no
// longer active all the same). On success wakes the upload worker, sends "lorvek://state" and
// answers the state document. Afterwards a sign-out or an update check that the recording
// deferred goes ahead.
boost::asio::awaitable<Answer> stop_active_recording(std::shared_ptr<Inner> inner);

// The body of `stop_recording`: stop_active_recording and nothing else.
boost::asio::awaitable<Answer> stop_recording(std::shared_ptr<Inner> inner);

// Registers `start_recording` (arguments `title`, text, and `consent`, boolean), each start
// made with `parts`, and `stop_recording` (no arguments), both asynchronous.
void register_recording(shell::CommandRegistry& registry, InnerLookup inner, RecorderParts parts);

// Stops a recorder and joins its thread; never on that thread. When the recording ended in an
// error, its journal is marked "capture finished" (and saved; a failed save is only logged).
recorder::RecordingResult stop_recorder(recorder::RecorderHandle handle);

// Sets the journal's `capture_finished` and saves it, unless it is set already; a failed save
// is logged and the journal goes on in memory with the change. Only once no recorder thread
// writes to the journal any more.
void mark_capture_finished(const journal::SharedJournal& journal);

// Runs a manual update check that a recording deferred, once nothing records or stops (a Retry
// check of the update cycle, detached). Does nothing without the application's cycle.
void retry_deferred_update(const std::shared_ptr<Inner>& inner);

}  // namespace app
