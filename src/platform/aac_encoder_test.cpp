#include "platform/aac_encoder.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Interleaved stereo: a 440 Hz tone on the left, 1 kHz on the right.
std::vector<float> tones(std::size_t frames, std::size_t first = 0) {
  std::vector<float> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(first + i) / 48000.0;
    s[2 * i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * t));
    s[2 * i + 1] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 1000 * t));
  }
  return s;
}

std::unique_ptr<capture::AacEncoder> make() {
  auto e = capture::platform_encoder();
  EXPECT_TRUE(e) << e.error();
  return std::move(*e);
}

TEST(AacEncoder, describes_its_packets_as_aac_lc_48000_stereo) {
  EXPECT_EQ(make()->audio_specific_config(), (std::vector<std::uint8_t>{0x11, 0x90}));
  // Another rate gets its own configuration, checked the same way.
  auto mono = LibavAacEncoder::create(44100, 1);
  ASSERT_TRUE(mono) << mono.error();
  EXPECT_EQ((*mono)->audio_specific_config(), (std::vector<std::uint8_t>{0x12, 0x08}));
  EXPECT_EQ(LibavAacEncoder::create(48000, 0).error(), "création du convertisseur AAC (OSStatus -22)");
}

// All the packets for `samples`, fed in 50 ms batches as the recorder does.
std::vector<capture::AacPacket> encode_all(capture::AacEncoder& e, const std::vector<float>& samples) {
  std::vector<capture::AacPacket> out;
  for (std::size_t at = 0; at < samples.size(); at += 4800) {
    auto r = e.encode(std::span(samples).subspan(at, std::min<std::size_t>(4800, samples.size() - at)));
    EXPECT_TRUE(r) << r.error();
    if (r) out.insert(out.end(), r->begin(), r->end());
  }
  auto r = e.finish();
  EXPECT_TRUE(r) << r.error();
  if (r) out.insert(out.end(), r->begin(), r->end());
  return out;
}

TEST(AacEncoder, spends_about_128_kbit_s_on_a_full_band_signal) {
  // White noise leaves the encoder no redundancy to save on: it spends its whole budget.
  std::vector<float> noise(5 * 48000 * 2);
  std::uint32_t x = 12345;
  for (float& v : noise) {
    x = x * 1664525u + 1013904223u;
    v = 0.3f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
  }
  auto e = make();
  const auto packets = encode_all(*e, noise);
  ASSERT_FALSE(packets.empty());
  std::size_t bytes = 0;
  for (const auto& p : packets) bytes += p.size();
  const double seconds = static_cast<double>(packets.size()) * 1024 / 48000;
  const double bit_rate = static_cast<double>(bytes) * 8 / seconds;
  EXPECT_NEAR(bit_rate, 128'000, 6'400);
}

TEST(AacEncoder, writes_no_encoder_identification_into_the_stream) {
  // Outside bit-exact mode the first packet carries the library's name and version, so that
  // the same audio would give other bytes with another build of the library.
  auto e = make();
  const auto packets = encode_all(*e, std::vector<float>(3 * 1024 * 2, 0.0f));
  ASSERT_FALSE(packets.empty());
  for (std::size_t i = 0; i < packets.size(); ++i)
    EXPECT_FALSE(std::string(packets[i].begin(), packets[i].end()).contains("Lavc")) << "packet " << i;
}

TEST(AacEncoder, keeps_an_incomplete_frame_pending_until_finish) {
  auto e = make();
  // 1,000 frames fill no encoder frame: nothing comes out and nothing is lost.
  auto first = e->encode(tones(1000));
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->empty());
  // 3,000 frames in all, then one stray sample of an incomplete frame.
  auto rest = tones(2000, 1000);
  rest.push_back(0.1f);
  auto more = e->encode(rest);
  ASSERT_TRUE(more) << more.error();
  std::vector<capture::AacPacket> packets = *more;
  auto last = e->finish();
  ASSERT_TRUE(last) << last.error();
  packets.insert(packets.end(), last->begin(), last->end());
  // Two whole frames, the short third one, and the encoder's priming frame.
  EXPECT_EQ(packets.size(), 4u);
  for (const auto& p : packets) {
    ASSERT_FALSE(p.empty());
    EXPECT_LE(p.size(), 1536u);  // 6,144 bits per channel at most
    EXPECT_FALSE(p.size() >= 2 && p[0] == 0xFF && (p[1] & 0xF0) == 0xF0) << "ADTS header";
  }
}

TEST(AacEncoder, packet_count_follows_the_input_length) {
  for (std::size_t frames : {0u, 1u, 1024u, 1025u, 48000u}) {
    auto e = make();
    std::size_t n = 0;
    // In 50 ms batches, as the recorder feeds it.
    const auto all = tones(frames);
    for (std::size_t at = 0; at < all.size(); at += 4800) {
      auto r = e->encode(std::span(all).subspan(at, std::min<std::size_t>(4800, all.size() - at)));
      ASSERT_TRUE(r) << r.error();
      n += r->size();
    }
    auto r = e->finish();
    ASSERT_TRUE(r) << r.error();
    n += r->size();
    EXPECT_EQ(n, frames == 0 ? 0 : (frames + 1023) / 1024 + 1) << frames;
  }
}

TEST(AacEncoder, refuses_input_after_finish) {
  auto e = make();
  ASSERT_TRUE(e->encode(tones(5000)));
  ASSERT_TRUE(e->finish());
  EXPECT_EQ(e->encode(tones(10)).error(), "flux déjà terminé");
  const auto again = e->finish();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST(AacEncoder, refuses_samples_that_are_not_a_number) {
  // Why the mixer silences NaN: the encoder would end the recording with an error.
  auto e = make();
  auto s = tones(2048);
  s[100] = std::numeric_limits<float>::quiet_NaN();
  const auto r = e->encode(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "encodage AAC (OSStatus -22)");
}

}  // namespace
}  // namespace platform
