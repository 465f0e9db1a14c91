/*
 * Drives a Pipeline with invented events and clock readings, so that limits of several seconds are
 * checked to the nanosecond without waiting. The fixture's tests feed on_event or push_packets and
 * read the effect back through status, the rig's observer or its journal. As each status call
 * restarts the peaks, the order of calls inside a test is part of what it checks. The tests
 * outside the fixture cover plain functions and need no pipeline.
 */
#include "recorder/pipeline.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/crypto/sha256.h"
#include "recorder/testing.h"

namespace recorder {
namespace {

using capture::Source;
using testing::Rig;

constexpr std::int64_t kSecond = 1'000'000'000;

struct PipelineFixture : ::testing::Test {
  // Must stay declared before `pipeline`, whose initialiser takes the encoder, the journal and the
  // observer from it; members are built in the order of their declaration.
  Rig rig;
  Pipeline pipeline{std::make_unique<testing::FakeEncoder>(rig.encoder), rig.journal, rig.observer,
                    Rig::kT0};

  void audio(Source s, float amp, std::int64_t at_ns) {
    pipeline.on_event(testing::tone(s, at_ns, 480, amp), at_ns);
  }
};

// On this scale a peak of 1 gives 1 and -60 dB gives 0. 0.0316 is about 20 * log10(0.0316) = -30
// dB, half way, hence 0.5 within the tolerance. Peaks beyond either end are held at the end, and
// zero or a negative peak, which has no logarithm, gives 0.
TEST(Level, follows_a_60_db_scale) {
  struct Case {
    float peak;
    float level;
  } cases[] = {
      {1.0f, 1.0f}, {2.0f, 1.0f},  {0.001f, 0.0f},  {0.0001f, 0.0f},
      {0.0f, 0.0f}, {-1.0f, 0.0f}, {0.0316f, 0.5f},
  };
  for (const auto& c : cases) EXPECT_NEAR(level_of(c.peak), c.level, 1e-3) << c.peak;
}

TEST_F(PipelineFixture, a_refused_microphone_is_unavailable_and_silent_from_the_first_status) {
  pipeline.on_event(capture::Issue{Source::Microphone, capture::SourceIssue::PermissionDenied},
                    Rig::kT0);
  audio(Source::System, 0.5f, Rig::kT0 + kSecond / 10);
  // Only 100 ms have passed, so the microphone's silence can come from its issue alone, not from
  // the ten-second limit.
  const auto s = pipeline.status(Rig::kT0 + kSecond / 10);
  EXPECT_EQ(s.microphone.unavailable, capture::SourceIssue::PermissionDenied);
  EXPECT_TRUE(s.microphone.silent);
  EXPECT_EQ(s.microphone.level, 0.0f);
  EXPECT_FALSE(s.microphone.signal_seen);
  EXPECT_FALSE(s.system.silent);
  EXPECT_TRUE(s.system.signal_seen);
  EXPECT_EQ(s.elapsed_ms, 100u);
}

TEST_F(PipelineFixture, a_quiet_source_turns_silent_after_10_s_and_a_loud_chunk_brings_it_back) {
  pipeline.on_event(capture::Issue{Source::System, capture::SourceIssue::NoDevice}, Rig::kT0);
  audio(Source::System, 0.5f, Rig::kT0 + kSecond);  // signal: the issue goes away
  auto s = pipeline.status(Rig::kT0 + kSecond);
  EXPECT_EQ(s.system.unavailable, std::nullopt);
  EXPECT_FALSE(s.system.silent);
  EXPECT_NEAR(s.system.level, level_of(0.5f), 1e-3);

  // 0.001 is under kSignalPeak (0.002), so the last signal stays the one at 1 s and the silence
  // limit falls at 1 + 10 = 11 s. The two statuses that follow stand one nanosecond before that
  // moment and exactly on it.
  audio(Source::System, 0.001f, Rig::kT0 + 5 * kSecond);  // below the signal threshold
  s = pipeline.status(Rig::kT0 + 11 * kSecond - 1);
  EXPECT_FALSE(s.system.silent);
  EXPECT_EQ(s.system.level, 0.0f);  // the peak was reset by the previous status; 0.001 is -60 dB
  s = pipeline.status(Rig::kT0 + 11 * kSecond);
  EXPECT_TRUE(s.system.silent);
  // `silent` describes the present, while `signal_seen` holds for the whole recording and is not
  // taken back.
  EXPECT_TRUE(s.system.signal_seen);

  // 0.01 is a faint chunk but above the threshold, which is enough to end the silence.
  audio(Source::System, 0.01f, Rig::kT0 + 12 * kSecond);
  s = pipeline.status(Rig::kT0 + 12 * kSecond);
  EXPECT_FALSE(s.system.silent);
  // The microphone never carried anything: silent since 10 s after the start.
  EXPECT_TRUE(s.microphone.silent);
  EXPECT_FALSE(s.microphone.signal_seen);
}

TEST_F(PipelineFixture, not_a_number_samples_do_not_count_as_signal) {
  auto chunk = testing::tone(Source::Microphone, Rig::kT0, 480, 0.0f);
  // The other samples are 0, so a level or a signal could come only from this one.
  chunk.samples[3] = std::numeric_limits<float>::quiet_NaN();
  pipeline.on_event(std::move(chunk), Rig::kT0);
  const auto s = pipeline.status(Rig::kT0);
  EXPECT_EQ(s.microphone.level, 0.0f);
  EXPECT_FALSE(s.microphone.signal_seen);
}

TEST_F(PipelineFixture, a_device_change_shows_for_5_s) {
  pipeline.on_event(capture::DeviceChanged{Source::System}, Rig::kT0 + kSecond);
  EXPECT_TRUE(pipeline.status(Rig::kT0 + kSecond).system.device_changed);
  // The change is stamped at 1 s and the window excludes its end: still shown one nanosecond
  // before 6 s, gone at 6 s.
  EXPECT_TRUE(pipeline.status(Rig::kT0 + 6 * kSecond - 1).system.device_changed);
  EXPECT_FALSE(pipeline.status(Rig::kT0 + 6 * kSecond).system.device_changed);
  // Asks about 1 s again, a moment inside the window, to show that the change belongs to the
  // system source and leaves the other meter alone.
  EXPECT_FALSE(pipeline.status(Rig::kT0 + kSecond).microphone.device_changed);
}

TEST_F(PipelineFixture, a_stopped_stream_gives_its_message) {
  EXPECT_EQ(pipeline.on_event(capture::Stopped{"PulseAudio Connection terminated"}, Rig::kT0),
            "PulseAudio Connection terminated");
  // Events other than Stopped give nothing, which is how the recorder's loop knows to go on.
  EXPECT_EQ(pipeline.on_event(capture::DeviceChanged{Source::Microphone}, Rig::kT0), std::nullopt);
}

TEST_F(PipelineFixture, push_packets_cuts_at_each_60_s_boundary_and_stores_the_segment) {
  // Long enough for two cuts and a remainder. The durations expected below fit packets of 1024
  // frames at 48000 Hz: 2812 packets last 59989 ms and 2813 last 60011 ms. That uses 5625 packets,
  // and the other 75 stay pending, so no third segment is stored.
  std::vector<capture::AacPacket> packets(5700, capture::AacPacket{0x21, 0x10, 0x04, 0x07});
  ASSERT_TRUE(pipeline.push_packets(std::move(packets)));
  EXPECT_EQ(rig.observer->segments(), (std::vector<std::uint32_t>{0, 1}));
  // Locked only after push_packets has returned, because write takes the same lock.
  auto j = rig.journal->lock();
  ASSERT_EQ(j->record.segments.size(), 2u);
  EXPECT_EQ(j->record.segments[0].duration_ms, 59989u);
  // 59989 + 60011 = 120000: the second segment makes up for what the first fell short of a minute,
  // so the rounding to whole packets does not build up.
  EXPECT_EQ(j->record.segments[1].duration_ms, 60011u);
  auto file = j->read_segment(1);
  ASSERT_TRUE(file);
  // Hash and size are compared with the file as read back, which ties the journal's entry to the
  // stored bytes.
  EXPECT_EQ(j->record.segments[1].sha256, base::crypto::sha256_hex(*file));
  EXPECT_EQ(j->record.segments[1].bytes, file->size());
}

TEST_F(PipelineFixture, a_failed_segment_write_is_a_storage_error_and_drops_the_rest_of_the_batch) {
  // With the directory gone, the write at the first cut fails.
  std::filesystem::remove_all(rig.root);
  std::vector<capture::AacPacket> packets(5700, capture::AacPacket{0x21, 0x10, 0x04, 0x07});
  auto pushed = pipeline.push_packets(std::move(packets));
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().kind, RecorderError::Kind::Storage);
  EXPECT_TRUE(pushed.error().text().starts_with("écriture : ")) << pushed.error().text();
  // write returns before it calls segment_written, and push_packets stops there, so the second
  // segment of the batch is not announced either.
  EXPECT_TRUE(rig.observer->segments().empty());
}

TEST(Summary, counts_the_unbroken_run_of_segments_from_0) {
  auto entry = [](std::uint32_t i, std::uint64_t ms) { return journal::SegmentEntry{i, "", 0, ms, {}}; };
  struct Case {
    std::vector<journal::SegmentEntry> segments;
    std::uint32_t count;
    std::uint64_t duration_ms;
  } cases[] = {
      {{}, 0, 0},
      {{entry(0, 59989), entry(2, 60011)}, 1, 59989},
      {{entry(1, 60011)}, 0, 0},
      {{entry(0, 59989), entry(1, 60011), entry(2, 1000)}, 3, 121000},
  };
  for (const auto& c : cases) {
    const auto s = summarize(c.segments, std::nullopt);
    EXPECT_EQ(s.segments, c.count);
    EXPECT_EQ(s.duration_ms, c.duration_ms);
  }
  EXPECT_EQ(summarize({}, "PulseAudio x").interruption, "PulseAudio x");
}

TEST(StatusJson, keeps_its_key_order_and_names_the_issues) {
  RecorderStatus s;
  s.elapsed_ms = 1200;
  s.microphone.level = 0.5f;
  s.microphone.signal_seen = true;
  s.system.silent = true;
  s.system.unavailable = capture::SourceIssue::NoDevice;
  s.segments_written = 3;
  // Compares the written text, so the order of the keys and the form of the numbers count as well
  // as the values. A source without an issue shows null.
  EXPECT_EQ(base::json::dump_compact(to_json(s)),
            R"({"elapsed_ms":1200,"microphone":{"level":0.5,"signal_seen":true,"silent":false,)"
            R"("unavailable":null,"device_changed":false},"system":{"level":0.0,"signal_seen":false,)"
            R"("silent":true,"unavailable":"no_device","device_changed":false},"segments_written":3})");
  s.system.unavailable = capture::SourceIssue::PermissionDenied;
  EXPECT_EQ(to_json(s)["system"]["unavailable"], "permission_denied");
}

TEST(RecorderErrors, have_their_texts_and_codes) {
  struct Case {
    RecorderError error;
    std::string text;
    std::string code;
  } cases[] = {
      {RecorderError::from_capture(capture::CaptureError::permission_denied()),
       "autorisation d'enregistrement de l'écran et de l'audio système refusée",
       "screen_permission_denied"},
      {RecorderError::from_capture(capture::CaptureError::failed("aucune sortie audio")),
       "capture impossible : aucune sortie audio", "capture_failed"},
      {RecorderError::encoder("flux déjà terminé"), "encodage : flux déjà terminé",
       "encoder_unavailable"},
      {RecorderError::storage("disque plein"), "écriture : disque plein", "storage"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.code(), c.code);
  }
}

}  // namespace
}  // namespace recorder
