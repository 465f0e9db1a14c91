/*
 * Runs the real recorder thread against a scripted clock, capture, encoder and observer, with a
 * real journal in a temporary folder. A test sets its faults in the rig, starts the recorder and
 * plays audio: each step moves the clock, sends the chunks and waits for the status it causes. The
 * recording then ends through stop(), a capture event or an error, and the checks read the result,
 * the observer's record and the journal. Faults that the capture's start reads must be set before
 * start().
 */
#include "recorder/recorder.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "recorder/testing.h"
#include "segment/check.h"

namespace recorder {
namespace {

using capture::Source;
using namespace std::chrono_literals;
using testing::FakeObserver;
using testing::Rig;

// A missing or unparsable file gives 0, which fails the comparisons made here, since each expects
// a count above 0.
std::uint64_t packets_of(const journal::Journal& j, std::uint32_t index) {
  auto file = j.read_segment(index);
  if (!file) return 0;
  auto track = segment::check::parse_aac_mp4(*file);
  return track ? track->sample_count : 0;
}

bool finished(const journal::SharedJournal& j) { return j->lock()->record.capture_finished; }

TEST(Recorder, a_150_s_recording_gives_two_full_segments_and_a_half_one) {
  // The recorder's clock points into the rig, so the rig is declared before the handle: the handle
  // is destroyed first and joins the thread while the clock still exists.
  Rig rig;
  auto handle = rig.start();
  ASSERT_TRUE(handle);
  rig.play(150s);
  auto result = std::move(*handle).stop();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->segments, 3u);
  EXPECT_EQ(result->interruption, std::nullopt);
  // 7,200,000 frames: 7031 whole packets and one padded.
  EXPECT_EQ(result->duration_ms, 59989u + 60011u + segment::duration_ms(1407, 48000));

  auto j = rig.journal->lock();
  ASSERT_EQ(j->record.segments.size(), 3u);
  // 60 s is 2812.5 packets of 1,024 frames, so the first segment stops at 2812 packets, or 59,989
  // ms. The second takes 2813 and ends at packet 5625, exactly 120 s, so the rounding does not add
  // up from cut to cut. 1407 packets are left for the flush.
  EXPECT_EQ(packets_of(*j, 0), 2812u);
  EXPECT_EQ(packets_of(*j, 1), 2813u);
  EXPECT_EQ(packets_of(*j, 2), 1407u);
  EXPECT_EQ(j->record.segments[0].duration_ms, 59989u);
  EXPECT_EQ(j->record.segments[1].duration_ms, 60011u);
  EXPECT_TRUE(j->record.capture_finished);

  EXPECT_EQ(rig.observer->segments(), (std::vector<std::uint32_t>{0, 1, 2}));
  const auto statuses = rig.observer->statuses();
  ASSERT_EQ(statuses.size(), 1500u);
  EXPECT_EQ(statuses.front().elapsed_ms, 100u);
  EXPECT_EQ(statuses.back().elapsed_ms, 150'000u);
  // The third segment is written by the flush in stop(), after the last status, which therefore
  // still counts two.
  EXPECT_EQ(statuses.back().segments_written, 2u);
  EXPECT_TRUE(statuses.back().microphone.signal_seen);
  float mic_level = 0, system_level = 0;
  for (const auto& s : statuses) {
    mic_level = std::max(mic_level, s.microphone.level);
    system_level = std::max(system_level, s.system.level);
  }
  // 0.5 is about -6 dB and gives a level of 0.90, 0.25 is about -12 dB and gives 0.80. The gap is
  // far wider than the tolerance, so swapped channels would fail.
  EXPECT_NEAR(mic_level, level_of(0.5f), 0.01);  // each source's own loudness
  EXPECT_NEAR(system_level, level_of(0.25f), 0.01);
  EXPECT_EQ(rig.observer->ended_calls(), 1);
  EXPECT_EQ(rig.observer->ended(), result);
  EXPECT_TRUE(rig.observer->on_recorder_thread());
  EXPECT_EQ(rig.capture->stops, 1);
}

TEST(Recorder, a_stop_after_a_few_seconds_stores_what_came_as_segment_0) {
  Rig rig;
  auto handle = rig.start();
  ASSERT_TRUE(handle);
  rig.play(3s);
  auto result = std::move(*handle).stop();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->segments, 1u);
  // 144,000 frames are 140.625 packets: finish() pads the 141st, which makes 3008 ms, while
  // frames_in counts the frames before padding.
  EXPECT_EQ(result->duration_ms, segment::duration_ms(141, 48000));  // 144,000 frames
  EXPECT_TRUE(finished(rig.journal));
  EXPECT_EQ(rig.encoder->frames_in.load(), 144'000u);
}

TEST(Recorder, a_stop_before_any_audio_writes_no_segment) {
  Rig rig;
  auto handle = rig.start();
  ASSERT_TRUE(handle);
  auto result = std::move(*handle).stop();
  ASSERT_TRUE(result);
  // An empty recording is a success with no segments, and its journal is still marked finished.
  EXPECT_EQ(*result, (RecordingSummary{std::nullopt, 0, 0}));
  EXPECT_TRUE(finished(rig.journal));
  EXPECT_FALSE(std::filesystem::exists(rig.journal->lock()->segment_path(0)));
  EXPECT_EQ(rig.observer->ended_calls(), 1);
}

TEST(Recorder, without_audio_silence_is_rendered_up_to_one_second_behind_the_clock) {
  Rig rig;
  rig.mic_amp = rig.system_amp = -1;  // nothing is sent
  auto handle = rig.start();
  ASSERT_TRUE(handle);
  rig.play(10s, 500ms);
  auto result = std::move(*handle).stop();
  ASSERT_TRUE(result);
  // 10 s on the clock less the one second held back gives 9 s, and the flush in stop() does not
  // add the missing second.
  EXPECT_EQ(rig.encoder->frames_in.load(), 9u * 48000);
  EXPECT_EQ(result->segments, 1u);
  const auto last = rig.observer->statuses().back();
  EXPECT_TRUE(last.microphone.silent);
  EXPECT_TRUE(last.system.silent);
}

TEST(Recorder, a_refused_microphone_shows_in_the_first_status_and_the_system_records_on) {
  Rig rig;
  // FakeCapture sends these events inside its start, so they are queued before the recorder's loop
  // can report a status.
  rig.capture->on_start.push_back(
      capture::Issue{Source::Microphone, capture::SourceIssue::PermissionDenied});
  rig.mic_amp = -1;
  auto handle = rig.start();
  ASSERT_TRUE(handle);
  rig.play(2s);
  auto result = std::move(*handle).stop();
  ASSERT_TRUE(result);
  const auto statuses = rig.observer->statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front().microphone.unavailable, capture::SourceIssue::PermissionDenied);
  // An unavailable source counts as silent at once, without the 10 s of missing signal.
  EXPECT_TRUE(statuses.front().microphone.silent);
  EXPECT_TRUE(statuses.back().system.signal_seen);
  EXPECT_EQ(result->segments, 1u);
}

TEST(Recorder, a_stream_stopped_by_the_system_ends_the_recording_with_its_message) {
  Rig rig;
  auto handle = rig.start();
  ASSERT_TRUE(handle);
  rig.play(2s);
  rig.capture->send(capture::Stopped{"PulseAudio Connection terminated"});
  // wait() runs the predicate with the observer's mutex held, so it must use ended_locked();
  // ended_calls() would lock the same mutex again.
  ASSERT_TRUE(rig.observer->wait([](const FakeObserver& o) { return o.ended_locked(); }));
  auto ended = rig.observer->ended();
  // The outer optional says that ended() was called, the inner result that an interrupted
  // recording still counts as a success.
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->interruption, "PulseAudio Connection terminated");
  EXPECT_EQ((*ended)->segments, 1u);  // what came before is stored
  EXPECT_TRUE(finished(rig.journal));
  EXPECT_EQ(rig.capture->stops, 1);
  EXPECT_EQ(std::move(*handle).stop(), *ended);  // the later stop only joins
}

TEST(Recorder, the_end_of_every_sender_ends_the_recording_normally) {
  Rig rig;
  auto handle = rig.start();
  ASSERT_TRUE(handle);
  rig.play(1s);
  // The script holds the sender handed to the capture; dropping it closes the channel without a
  // Stopped event, so there is no message to report.
  rig.capture->hang_up();
  ASSERT_TRUE(rig.observer->wait([](const FakeObserver& o) { return o.ended_locked(); }));
  auto result = std::move(*handle).stop();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->interruption, std::nullopt);
  EXPECT_EQ(result->segments, 1u);
}

TEST(Recorder, a_capture_that_refuses_to_start_gives_its_error_and_no_thread) {
  Rig rig;
  rig.capture->refuse = capture::CaptureError::failed("PulseAudio ne répond pas");
  auto handle = rig.start();
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(),
            RecorderError::from_capture(capture::CaptureError::failed("PulseAudio ne répond pas")));
  EXPECT_EQ(handle.error().code(), "capture_failed");
  EXPECT_TRUE(rig.encoder->destroyed);  // released with the capture
  // The caller learns of the refusal from start() itself, so the observer hears nothing and the
  // journal stays unfinished.
  EXPECT_EQ(rig.observer->ended_calls(), 0);
  EXPECT_FALSE(finished(rig.journal));
}

TEST(Recorder, an_encoder_error_ends_the_loop_and_the_rest_is_still_flushed) {
  Rig rig;
  // Only the tenth call fails. Later encode calls and finish() work, so the flush can complete,
  // yet the result remains the error.
  rig.encoder->fail_encode_call = 10;
  auto handle = rig.start();
  ASSERT_TRUE(handle);
  rig.play(3s);  // returns once the recording has ended
  ASSERT_TRUE(rig.observer->wait([](const FakeObserver& o) { return o.ended_locked(); }));
  auto result = std::move(*handle).stop();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), RecorderError::encoder("encodage AAC (OSStatus -1)"));
  EXPECT_EQ(rig.observer->ended(), result);
  EXPECT_EQ(rig.capture->stops, 1);
  EXPECT_TRUE(finished(rig.journal));  // the flush after the loop went through
}

TEST(Recorder, an_encoder_error_at_the_end_leaves_the_journal_unfinished) {
  Rig rig;
  // This fault strikes in the final flush, after a normal loop, so capture_finished stays unset.
  rig.encoder->fail_finish = true;
  auto handle = rig.start();
  ASSERT_TRUE(handle);
  rig.play(1s);
  auto result = std::move(*handle).stop();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), RecorderError::encoder("encodage AAC (OSStatus -2)"));
  EXPECT_FALSE(finished(rig.journal));
}

TEST(Recorder, a_storage_error_ends_the_recording_on_its_own) {
  Rig rig;
  auto handle = rig.start();
  ASSERT_TRUE(handle);
  rig.play(30s);
  std::filesystem::remove_all(rig.root);  // the first cut, at 60 s, cannot be written
  // These 40 s carry the clock from 30 s past the cut; play() returns early once the recording has
  // ended.
  rig.play(40s);
  ASSERT_TRUE(rig.observer->wait([](const FakeObserver& o) { return o.ended_locked(); }));
  auto result = std::move(*handle).stop();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, RecorderError::Kind::Storage);
  EXPECT_EQ(result.error().code(), "storage");
  EXPECT_TRUE(rig.observer->segments().empty());
  EXPECT_LT(rig.observer->statuses().back().elapsed_ms, 61'000u);  // it did not record on
}

}  // namespace
}  // namespace recorder
