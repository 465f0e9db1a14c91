// A two-source recording through the whole audio pipeline, its segments then read by the
// real tools: ffprobe for the container, ffmpeg for the decoded audio.
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "capture/encoder.h"
#include "mix/mixer.h"
#include "segment/check.h"
#include "segment/segmenter.h"
#include "support/command.h"
#include "support/tone.h"

namespace {

namespace fs = std::filesystem;

// Nanoseconds, as the 50'000'000 added per 50 ms tick shows. Every chunk stamp and pull time below
// counts from this non-zero start.
constexpr std::int64_t kOrigin = 1'000'000'000'000;
constexpr double kMicHz = 440.0;      // left channel
constexpr double kSystemHz = 1000.0;  // right channel

// Splits "key=value" lines at the first "="; lines without one are skipped, and a last line
// without a newline still counts. emplace keeps the first value of a repeated key, which matters
// for "duration": ffprobe prints it for the stream, then again for the format.
std::map<std::string, std::string> key_values(const std::string& text) {
  std::map<std::string, std::string> kv;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (const auto eq = line.find('='); eq != std::string::npos)
      kv.emplace(line.substr(0, eq), line.substr(eq + 1));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return kv;
}

using test_support::tone_power;

class AudioRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder,
    // which TearDown deletes whole.
    dir_ = fs::temp_directory_path() / ("lorvek-audio-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(AudioRoundTrip, segments_keep_each_channel_and_their_length) {
  // 125 s: the microphone at 48 kHz mono, the system audio at 44.1 kHz stereo, 10 ms chunks
  // stamped from each source's own sample count; the recorder's 50 ms cadence.
  constexpr int kSeconds = 125;
  auto encoder = capture::platform_encoder();
  ASSERT_TRUE(encoder) << encoder.error();
  mix::Mixer mixer(kOrigin);
  // Built after the encoder, whose configuration it takes.
  segment::Segmenter segmenter((*encoder)->audio_specific_config());
  std::vector<segment::SegmentData> segments;
  std::uint64_t frames_in = 0;

  // Asks for a cut after each packet, not after each batch, so a batch that crosses a boundary is
  // split at the right packet.
  auto store = [&](std::vector<capture::AacPacket> packets) {
    for (auto& p : packets) {
      segmenter.append(std::move(p));
      if (segmenter.cut_due()) segments.push_back(segmenter.cut());
    }
  };
  auto encode = [&](const std::vector<float>& frames) {
    // Samples are interleaved stereo, so two floats make one frame.
    frames_in += frames.size() / 2;
    auto packets = (*encoder)->encode(frames);
    ASSERT_TRUE(packets) << packets.error();
    store(std::move(*packets));
  };

  std::int64_t mic_chunks = 0, system_chunks = 0;
  for (std::int64_t tick = 1; tick <= kSeconds * 20; ++tick) {
    const std::int64_t now = kOrigin + tick * 50'000'000;
    // Pushes only chunks that have ended by now: tick 1 (50 ms) takes chunks 0 to 4, and tick 2500
    // brings each source to 12,500 chunks, or 125 s.
    while (kOrigin + mic_chunks * 10'000'000 + 10'000'000 <= now) {
      std::vector<float> s(480);
      for (std::size_t i = 0; i < s.size(); ++i) {
        // Time comes from the running sample count, so the sine continues without a phase jump
        // between chunks; a jump would spread energy to other frequencies.
        const double t = static_cast<double>(mic_chunks * 480 + static_cast<std::int64_t>(i)) / 48000.0;
        s[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kMicHz * t));
      }
      mixer.push(capture::Audio{std::move(s), kOrigin + mic_chunks * 10'000'000, 48000, 1,
                                capture::Source::Microphone});
      ++mic_chunks;
    }
    while (kOrigin + system_chunks * 10'000'000 + 10'000'000 <= now) {
      std::vector<float> s(441 * 2);
      for (std::size_t i = 0; i < 441; ++i) {
        const double t = static_cast<double>(system_chunks * 441 + static_cast<std::int64_t>(i)) /
                         44100.0;
        s[2 * i] = s[2 * i + 1] =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kSystemHz * t));
      }
      mixer.push(capture::Audio{std::move(s), kOrigin + system_chunks * 10'000'000, 44100, 2,
                                capture::Source::System});
      ++system_chunks;
    }
    const auto frames = mixer.pull(now);
    if (!frames.empty()) encode(frames);
  }
  // Whatever the pulls left in the mixer must be encoded before finish() ends the stream.
  const auto rest = mixer.render(mixer.pad_to_longest());
  if (!rest.empty()) encode(rest);
  auto last = (*encoder)->finish();
  ASSERT_TRUE(last) << last.error();
  store(std::move(*last));
  // The tail is shorter than a full segment, so cut_due() does not take it; without this cut its
  // packets would be lost.
  if (segmenter.has_pending()) segments.push_back(segmenter.cut());

  EXPECT_GE(frames_in, static_cast<std::uint64_t>(kSeconds - 1) * 48000);
  ASSERT_EQ(segments.size(), 3u);
  // 60 s is 2812.5 packets of 1024 frames at 48 kHz, so the first two segments differ by one
  // packet; together their 5625 packets last exactly 120 s.
  EXPECT_EQ(segments[0].packets, 2812u);
  EXPECT_EQ(segments[1].packets, 2813u);
  std::uint64_t packets_out = 0;
  // With the full 6,000,000 frames this gives 5860 + 1 = 5861 packets, leaving 236 for the third
  // segment.
  for (const auto& s : segments) packets_out += s.packets;
  // Every input frame is in some packet; the encoder adds one priming frame and pads the last.
  EXPECT_EQ(packets_out, (frames_in + 1023) / 1024 + 1);

  for (const auto& seg : segments) {
    SCOPED_TRACE("segment " + std::to_string(seg.index));
    const auto track = segment::check::parse_aac_mp4(seg.bytes);
    ASSERT_TRUE(track) << track.error().text();
    EXPECT_EQ(track->sample_count, seg.packets);

    const fs::path file = dir_ / (std::to_string(seg.index) + ".m4a");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tools read it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(seg.bytes.data()),
               static_cast<std::streamsize>(seg.bytes.size()));
    EXPECT_EQ(test_support::run_command("sha256sum " + file.string()).output.substr(0, 64), seg.sha256);

    const auto probe = key_values(
        test_support::run_command("ffprobe -v error -show_entries "
                                  "stream=codec_type,codec_name,profile,sample_rate,channels,duration:"
                                  "format=nb_streams,duration -of default=noprint_wrappers=1 " +
                                  file.string())
            .output);
    EXPECT_EQ(probe.at("nb_streams"), "1");
    EXPECT_EQ(probe.at("codec_type"), "audio");
    EXPECT_EQ(probe.at("codec_name"), "aac");
    EXPECT_EQ(probe.at("profile"), "LC");
    EXPECT_EQ(probe.at("sample_rate"), "48000");
    EXPECT_EQ(probe.at("channels"), "2");
    const double seconds = seg.packets * 1024 / 48000.0;
    EXPECT_NEAR(std::stod(probe.at("duration")), seconds, 0.001);
    // Half a millisecond requires rounding to the nearest: 2813 packets last 60.01067 s, so 60011
    // passes and 60010 would not.
    EXPECT_NEAR(seg.duration_ms / 1000.0, seconds, 0.0005);

    const std::string pcm = test_support::run_command("ffmpeg -v error -i " + file.string() +
                                                      " -f f32le -acodec pcm_f32le -")
                                .output;
    std::vector<float> decoded(pcm.size() / sizeof(float));
    std::memcpy(decoded.data(), pcm.data(), decoded.size() * sizeof(float));
    // Each packet must decode to all its 1024 stereo frames, the priming ones included.
    EXPECT_EQ(decoded.size(), std::size_t{seg.packets} * 1024 * 2);

    // Away from the edges (priming, final padding), each channel carries its own tone only.
    ASSERT_GT(decoded.size(), 2u * 24000);
    // Drops 4096 frames, four packets, at each end; the size check above keeps both iterators in
    // range.
    const std::vector<float> middle(decoded.begin() + 2 * 4096, decoded.end() - 2 * 4096);
    const double left_own = tone_power(middle, 0, kMicHz), left_other = tone_power(middle, 0, kSystemHz);
    const double right_own = tone_power(middle, 1, kSystemHz),
                 right_other = tone_power(middle, 1, kMicHz);
    // Both tones went in at amplitude 0.5, so swapped or blended channels would fail; a ratio is
    // used because lossy coding leaves some residue.
    EXPECT_GT(left_own, 1000 * left_other);
    EXPECT_GT(right_own, 1000 * right_other);
  }
}

}  // namespace
