// Ten minutes of two-source audio through mixer, encoder, cutter, writer and checker, against
// libavcodec encoding the same stereo samples alone.
//
// Counters: realtime_x (audio seconds per wall second), encoder_s and pipeline_s (wall seconds)
// and ratio (pipeline over encoder alone). The whole pipeline should stay under 1.10 of the
// encoder: everything but the encoder costs less than a tenth of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "capture/encoder.h"
#include "mix/mixer.h"
#include "segment/check.h"
#include "segment/segmenter.h"

namespace {

constexpr std::int64_t kSeconds = 600;
constexpr std::int64_t kPeriod = 10 * 48000;  // the source signals repeat every 10 s
constexpr std::int64_t kChunk = 480;          // 10 ms, as the capture delivers it
constexpr std::int64_t kOrigin = 1'000'000'000'000;

// Voice-like test signals: a few tones with a slow tremolo plus low noise, different per source.
struct Signals {
  std::vector<float> mic;     // mono
  std::vector<float> system;  // stereo, interleaved
  std::vector<float> mixed;   // what the mixer makes of them: mic left, system's mono right

  Signals() : mic(kPeriod), system(2 * kPeriod), mixed(2 * kPeriod) {
    std::uint32_t seed = 12345;
    auto noise = [&] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    };
    for (std::int64_t i = 0; i < kPeriod; ++i) {
      const double t = static_cast<double>(i) / 48000.0;
      const double tremolo = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t);
      const auto k = static_cast<std::size_t>(i);
      mic[k] = static_cast<float>(tremolo * (0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                                             0.1 * std::sin(2 * std::numbers::pi * 660 * t)) +
                                  0.02 * noise());
      system[2 * k] =
          static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 330 * t) + 0.03 * noise());
      system[2 * k + 1] =
          static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 495 * t) + 0.03 * noise());
      mixed[2 * k] = std::clamp(mic[k], -1.0f, 1.0f);
      mixed[2 * k + 1] = std::clamp((-0.0f + system[2 * k] + system[2 * k + 1]) / 2.0f, -1.0f, 1.0f);
    }
  }
};

const Signals& signals() {
  static const Signals s;
  return s;
}

// Packets of a typical size at 128 kbit/s, without encoding: the pipeline's own cost.
class NullEncoder final : public capture::AacEncoder {
 public:
  std::vector<std::uint8_t> audio_specific_config() const override { return {0x11, 0x90}; }
  std::expected<std::vector<capture::AacPacket>, std::string> encode(
      std::span<const float> samples) override {
    pending_ += samples.size() / 2;
    std::vector<capture::AacPacket> out;
    for (; pending_ >= 1024; pending_ -= 1024)
      out.emplace_back(341, static_cast<std::uint8_t>(out.size()));
    return out;
  }
  std::expected<std::vector<capture::AacPacket>, std::string> finish() override {
    std::vector<capture::AacPacket> out;
    if (pending_ > 0) out.emplace_back(341, 0);
    pending_ = 0;
    return out;
  }

 private:
  std::size_t pending_ = 0;
};

std::unique_ptr<capture::AacEncoder> real_encoder(benchmark::State& state) {
  auto e = capture::platform_encoder();
  if (!e) state.SkipWithError(e.error().c_str());
  return e ? std::move(*e) : nullptr;
}

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kTicks = kSeconds * 20;  // the recorder's 50 ms cadence

// The recorder's loop in simulated time: every 50 ms, five 10 ms chunks of each source are
// pushed, the mixer is pulled, the frames encoded and the packets cut into checked segments.
class Pipeline {
 public:
  Pipeline(benchmark::State& state, capture::AacEncoder& encoder)
      : state_(state), encoder_(encoder), mixer_(kOrigin), segmenter_(encoder.audio_specific_config()) {}

  void tick(std::int64_t tick) {
    const Signals& s = signals();
    for (; (chunk_ + 1) * 10'000'000 <= tick * 50'000'000; ++chunk_) {
      const auto at = static_cast<std::ptrdiff_t>((chunk_ * kChunk) % kPeriod);
      const std::int64_t pts = kOrigin + chunk_ * 10'000'000;
      mixer_.push(capture::Audio{std::vector<float>(s.mic.begin() + at, s.mic.begin() + at + kChunk),
                                 pts, 48000, 1, capture::Source::Microphone});
      mixer_.push(capture::Audio{
          std::vector<float>(s.system.begin() + 2 * at, s.system.begin() + 2 * (at + kChunk)), pts,
          48000, 2, capture::Source::System});
    }
    const auto frames = mixer_.pull(kOrigin + tick * 50'000'000);
    if (!frames.empty()) encode(frames);
  }

  void finish() {
    const auto rest = mixer_.render(mixer_.pad_to_longest());
    if (!rest.empty()) encode(rest);
    auto last = encoder_.finish();
    if (last) store(*last);
    if (segmenter_.has_pending()) check(segmenter_.cut());
    state_.counters["segments"] = static_cast<double>(segments_);
    if (refused_ > 0) state_.SkipWithError("a segment failed the check");
  }

 private:
  void encode(const std::vector<float>& frames) {
    auto r = encoder_.encode(frames);
    if (!r) return state_.SkipWithError(r.error().c_str());
    store(*r);
  }
  void store(std::vector<capture::AacPacket>& packets) {
    for (auto& p : packets) {
      segmenter_.append(std::move(p));
      if (segmenter_.cut_due()) check(segmenter_.cut());
    }
  }
  void check(const segment::SegmentData& d) {
    refused_ += !segment::check::parse_aac_mp4(d.bytes).has_value();
    ++segments_;
  }

  benchmark::State& state_;
  capture::AacEncoder& encoder_;
  mix::Mixer mixer_;
  segment::Segmenter segmenter_;
  std::int64_t chunk_ = 0;
  std::size_t segments_ = 0, refused_ = 0;
};

// The pipeline and the encoder alone, run side by side in one pass: each 50 ms step of one is
// followed by the same step of the other, each timed on its own, so that both see the same load
// of the machine and the ratio stays steady where two separate runs would differ by 10 %.
void BM_pipeline_vs_encoder(benchmark::State& state) {
  const Signals& s = signals();
  for (auto _ : state) {
    auto alone = real_encoder(state);
    auto piped = real_encoder(state);
    if (!alone || !piped) return;
    Pipeline pipeline(state, *piped);
    Clock::duration t_alone{}, t_pipeline{};
    std::size_t packets = 0;
    constexpr std::int64_t batch = 2400;
    for (std::int64_t tick = 1; tick <= kTicks; ++tick) {
      const auto at = static_cast<std::size_t>(2 * (((tick - 1) * batch) % kPeriod));
      const auto t0 = Clock::now();
      auto r = alone->encode(std::span(s.mixed).subspan(at, 2 * batch));
      const auto t1 = Clock::now();
      pipeline.tick(tick);
      const auto t2 = Clock::now();
      packets += r ? r->size() : 0;
      t_alone += t1 - t0;
      t_pipeline += t2 - t1;
    }
    const auto t0 = Clock::now();
    auto r = alone->finish();
    const auto t1 = Clock::now();
    pipeline.finish();
    const auto t2 = Clock::now();
    packets += r ? r->size() : 0;
    benchmark::DoNotOptimize(packets);
    t_alone += t1 - t0;
    t_pipeline += t2 - t1;

    const double alone_s = std::chrono::duration<double>(t_alone).count();
    const double pipeline_s = std::chrono::duration<double>(t_pipeline).count();
    state.SetIterationTime(pipeline_s);
    state.counters["encoder_s"] = alone_s;
    state.counters["pipeline_s"] = pipeline_s;
    state.counters["realtime_x"] = static_cast<double>(kSeconds) / pipeline_s;
    state.counters["encoder_realtime_x"] = static_cast<double>(kSeconds) / alone_s;
    state.counters["ratio"] = pipeline_s / alone_s;
  }
}

// Everything but the encoder: the same pipeline with packets made up instead of encoded.
void BM_pipeline_without_encoder(benchmark::State& state) {
  for (auto _ : state) {
    NullEncoder encoder;
    Pipeline pipeline(state, encoder);
    const auto start = Clock::now();
    for (std::int64_t tick = 1; tick <= kTicks; ++tick) pipeline.tick(tick);
    pipeline.finish();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    state.counters["realtime_x"] = static_cast<double>(kSeconds) / took;
  }
}

BENCHMARK(BM_pipeline_vs_encoder)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_pipeline_without_encoder)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
