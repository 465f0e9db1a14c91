#include "mix/mixer.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace mix {
namespace {

using capture::Audio;
using capture::Source;

constexpr std::int64_t kOrigin = 5'000'000'000;  // an arbitrary host time for frame 0

// The earliest host time of 48 kHz frame `frame`.
std::int64_t at_frame(std::int64_t frame) {
  const std::int64_t num = frame * 1'000'000'000;
  return kOrigin + num / 48000 + (num % 48000 != 0 && num > 0 ? 1 : 0);
}

Audio chunk(Source s, std::vector<float> samples, std::int64_t frame, std::uint32_t rate = 48000,
            std::uint16_t channels = 1) {
  return Audio{std::move(samples), at_frame(frame), rate, channels, s};
}

std::vector<float> channel(const std::vector<float>& interleaved, int ch) {
  std::vector<float> out;
  for (std::size_t i = static_cast<std::size_t>(ch); i < interleaved.size(); i += 2)
    out.push_back(interleaved[i]);
  return out;
}

TEST(Mixer, frame_position_is_floored_exactly_on_128_bits) {
  EXPECT_EQ(frame_at(kOrigin, kOrigin), 0);
  EXPECT_EQ(frame_at(kOrigin + 1'000'000'000, kOrigin), 48000);
  EXPECT_EQ(frame_at(kOrigin + 20'833, kOrigin), 0);  // 0.999984 frames
  EXPECT_EQ(frame_at(kOrigin - 1, kOrigin), -1);      // before the origin: toward -infinity
  EXPECT_EQ(frame_at(kOrigin - 20'834, kOrigin), -2);
  // The full range of the difference does not overflow.
  EXPECT_EQ(frame_at(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()),
            885443715538058);
}

TEST(Mixer, down_mixes_each_frame_and_ignores_an_incomplete_one) {
  Mixer m(kOrigin);
  // Two channels 0.5 and -0.5 cancel; three samples of two channels are one frame.
  m.push(chunk(Source::Microphone, {0.5f, -0.5f, 0.5f, -0.5f}, 0, 48000, 2));
  m.push(chunk(Source::System, {0.25f, 0.75f, 0.9f}, 0, 48000, 2));
  EXPECT_EQ(m.track(Source::Microphone).end(), 2u);
  EXPECT_EQ(m.track(Source::System).end(), 1u);
  // Zero channels count as one.
  m.push(chunk(Source::System, {0.1f}, 1, 48000, 0));
  EXPECT_EQ(m.track(Source::System).end(), 2u);
  const auto out = m.render(2);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, 0.0f, 0.1f}));
}

TEST(Mixer, ignores_chunks_without_a_frame_or_a_rate) {
  Mixer m(kOrigin);
  m.push(chunk(Source::System, {0.3f}, 0, 48000, 2));
  m.push(chunk(Source::System, {}, 0));
  m.push(chunk(Source::System, {0.3f, 0.3f}, 0, 0));
  EXPECT_EQ(m.track(Source::System).end(), 0u);
  EXPECT_FALSE(m.track(Source::System).rate.has_value());
}

TEST(Mixer, converts_44100_continuously_across_chunks) {
  Mixer m(kOrigin);
  // A ramp at 44.1 kHz, 10 ms per chunk, timestamps from the input's own sample count.
  const double step = 44100.0 / 48000.0;
  std::vector<std::size_t> produced;
  for (int c = 0; c < 20; ++c) {
    std::vector<float> s(441);
    for (int i = 0; i < 441; ++i)
      s[static_cast<std::size_t>(i)] = static_cast<float>((c * 441 + i) * 1e-4);
    const std::uint64_t before = m.track(Source::System).end();
    m.push(Audio{std::move(s), kOrigin + c * 10'000'000, 44100, 1, Source::System});
    produced.push_back(m.track(Source::System).end() - before);
  }
  EXPECT_EQ(produced[0], 479u);
  for (std::size_t c = 1; c < produced.size(); ++c) EXPECT_EQ(produced[c], 480u) << c;
  EXPECT_NEAR(m.track(Source::System).pos, 0.08125, 1e-6);

  // Output frame j sits at input position j * step: the ramp continues without a jump.
  const auto right = channel(m.render(m.pad_to_longest()), 1);
  ASSERT_EQ(right.size(), 479u + 19 * 480);
  for (std::size_t j = 0; j < right.size(); ++j) {
    ASSERT_NEAR(right[j], static_cast<double>(j) * step * 1e-4, 1e-5) << j;
  }
}

TEST(Mixer, a_new_rate_restarts_the_interpolation) {
  Mixer m(kOrigin);
  m.push(Audio{std::vector<float>(441, 0.2f), kOrigin, 44100, 1, Source::Microphone});
  ASSERT_TRUE(m.track(Source::Microphone).last.has_value());
  m.push(Audio{std::vector<float>(160, 0.2f), at_frame(479), 16000, 1, Source::Microphone});
  const MixTrack& t = m.track(Source::Microphone);
  EXPECT_EQ(t.rate, 16000u);
  // 160 samples at 16 kHz without a carried sample: positions 0, 1/3, ... below 159.
  EXPECT_EQ(t.end(), 479u + 477);
  // 48 kHz input passes unchanged and leaves the interpolation state alone.
  const double pos = t.pos;
  m.push(chunk(Source::System, {0.1f, 0.2f}, 0));
  EXPECT_EQ(m.track(Source::Microphone).pos, pos);
}

TEST(Mixer, places_chunks_by_timestamp_with_96_frames_of_tolerance) {
  struct Case {
    std::int64_t start;  // frame of the second chunk; the first covers 0 ... 999
    std::uint64_t end;   // track end afterwards
    std::size_t zeros;   // zeros put in front of the second chunk
  };
  const Case cases[] = {
      {1000, 1100, 0},  {1050, 1100, 0},   {1096, 1100, 0},
      {1097, 1197, 97}, {1100, 1200, 100}, {904, 1100, 0},  // 96 before the end: absorbed
      {903, 1003, 0},  // 97 before: the 97 covered samples are dropped, 3 kept
      {850, 1000, 0},  // wholly covered: nothing is appended
      {200, 1000, 0},
  };
  for (const Case& c : cases) {
    Mixer m(kOrigin);
    m.push(chunk(Source::System, std::vector<float>(1000, 0.1f), 0));
    m.push(chunk(Source::System, std::vector<float>(100, 0.5f), c.start));
    EXPECT_EQ(m.track(Source::System).end(), c.end) << c.start;
    const auto right = channel(m.render(c.end), 1);
    std::size_t zeros = 0;
    for (float s : right) zeros += s == 0.0f;
    EXPECT_EQ(zeros, c.zeros) << c.start;
  }
}

TEST(Mixer, drops_the_part_of_a_chunk_before_the_origin) {
  Mixer m(kOrigin);
  std::vector<float> s(300);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(i) / 1000.0f;
  m.push(chunk(Source::Microphone, s, -200));
  EXPECT_EQ(m.track(Source::Microphone).end(), 100u);
  const auto left = channel(m.render(100), 0);
  EXPECT_FLOAT_EQ(left.front(), 0.2f);
}

TEST(Mixer, clamps_rendered_samples_and_silences_not_a_number) {
  Mixer m(kOrigin);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  m.push(chunk(Source::Microphone, {1.7f, -3.0f, nan, inf, -0.25f}, 0));
  m.push(chunk(Source::System, {nan, 0.5f, -inf, 1.0f, -1.0f}, 0));
  EXPECT_EQ(m.render(5),
            (std::vector<float>{1.0f, 0.0f, -1.0f, 0.5f, 0.0f, -1.0f, 1.0f, 1.0f, -0.25f, -1.0f}));
}

TEST(Mixer, pull_waits_one_second_for_a_lagging_source) {
  Mixer m(kOrigin);
  // Half a second after the origin with no audio: nothing.
  EXPECT_TRUE(m.pull(kOrigin + 500'000'000).empty());
  // Two seconds: one second of silence on both channels.
  const auto silent = m.pull(kOrigin + 2'000'000'000);
  EXPECT_EQ(silent.size(), 2u * 48000);
  EXPECT_EQ(std::count(silent.begin(), silent.end(), 0.0f), static_cast<long>(silent.size()));
  EXPECT_EQ(m.rendered(), 48000u);

  // Only the system delivers (the microphone is unavailable): pulls follow it one second
  // behind, with the left channel all zeros.
  m.push(chunk(Source::System, std::vector<float>(72000, 0.5f), 48000));
  EXPECT_EQ(m.track(Source::System).end(), 120000u);
  const auto out = m.pull(kOrigin + 2'100'000'000);
  EXPECT_EQ(out.size(), 2u * (120000 - 48000 - 48000));
  for (std::size_t f = 0; f < out.size() / 2; ++f) {
    ASSERT_EQ(out[2 * f], 0.0f);
    ASSERT_EQ(out[2 * f + 1], 0.5f);
  }
  // Late microphone audio for the period already filled with silence is dropped.
  m.push(chunk(Source::Microphone, std::vector<float>(1000, 0.9f), 50000));
  EXPECT_EQ(m.track(Source::Microphone).end(), 72000u);

  // The clock ahead of every source moves the target too.
  const auto later = m.pull(kOrigin + 4'000'000'000);
  EXPECT_EQ(m.rendered(), 144000u);  // the clock (4 s) minus one second
  EXPECT_EQ(later.size(), 2u * 72000);
}

TEST(Mixer, final_padding_renders_everything_either_source_delivered) {
  Mixer m(kOrigin);
  m.push(chunk(Source::Microphone, std::vector<float>(700, 0.25f), 0));
  m.push(chunk(Source::System, std::vector<float>(300, -0.25f), 0));
  EXPECT_EQ(m.pull(std::nullopt).size(), 2u * 300);
  EXPECT_EQ(m.pad_to_longest(), 700u);
  const auto rest = m.render(700);
  ASSERT_EQ(rest.size(), 2u * 400);
  EXPECT_EQ(rest[0], 0.25f);
  EXPECT_EQ(rest[1], 0.0f);
  EXPECT_TRUE(m.render(700).empty());
  EXPECT_EQ(m.track(Source::Microphone).consumed, 700u);
  EXPECT_EQ(m.track(Source::System).consumed, 700u);
}

}  // namespace
}  // namespace mix
