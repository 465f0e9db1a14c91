/*
 * Keeps two queues of 48 kHz mono samples aligned on one shared frame count and interleaves them
 * into stereo. A chunk passes through `down_mix`, then `convert` unless it already has the output
 * rate, and is placed by comparing `frame_at` of its timestamp with its track's end. `pull` pads a
 * lagging track and passes the shorter track's end to `render`, which removes the samples from the
 * queues and advances `rendered_`. A track's end never moves back, so later audio cannot replace
 * frames already rendered or padded.
 */
#include "mix/mixer.h"

#include <algorithm>
#include <cmath>

namespace mix {
namespace {

// Frames of positional slack: a chunk that starts this close to the track's end is appended
// directly, so that timestamp jitter does not cut or pad the signal.
constexpr std::int64_t kTolerance = 96;

// Mono samples of an interleaved chunk: each frame's samples summed in order from -0.0 in
// 32-bit arithmetic, divided by the channel count. An incomplete last frame is ignored.
std::vector<float> down_mix(const std::vector<float>& samples, std::size_t channels) {
  const std::size_t frames = samples.size() / channels;
  std::vector<float> mono(frames);
  if (channels == 1) {
    std::copy_n(samples.begin(), frames, mono.begin());
    return mono;
  }
  const float c = static_cast<float>(channels);
  for (std::size_t f = 0; f < frames; ++f) {
    // -0.0 is the neutral start for a float sum: a frame of -0.0 samples stays -0.0, where a start
    // of 0.0 would change its sign.
    float sum = -0.0f;
    for (std::size_t k = 0; k < channels; ++k) sum += samples[f * channels + k];
    mono[f] = sum / c;
  }
  return mono;
}

// Linear interpolation to 48 kHz, continuing from the track's `last` sample and `pos`.
std::vector<float> convert(MixTrack& track, const std::vector<float>& mono, std::uint32_t rate) {
  // y is `last` (when present) followed by the chunk.
  const std::size_t head = track.last ? 1 : 0;
  const std::size_t len = head + mono.size();
  auto y = [&](std::size_t i) { return i < head ? *track.last : mono[i - head]; };

  const double step = static_cast<double>(rate) / 48000.0;
  double u = track.pos;
  std::vector<float> out;
  if (len >= 2) {
    const double span = static_cast<double>(len - 1);
    out.reserve(static_cast<std::size_t>(std::max(0.0, (span - u) / step)) + 2);
  }
  // Both neighbours must exist, so a position on the last sample waits for the next chunk. A first
  // chunk of 441 samples at 44.1 kHz (step 0.91875) gives 479 frames and stops at u = 440.08125.
  while (u + 1.0 < static_cast<double>(len)) {
    const auto i = static_cast<std::size_t>(std::floor(u));
    const float f = static_cast<float>(u - static_cast<double>(i));
    const float a = y(i);
    const float b = y(i + 1);
    out.push_back(a + (b - a) * f);
    u += step;
  }
  // Rebases the position onto the last sample, which becomes index 0 next time: 440.08125 - 440
  // leaves 0.08125.
  track.pos = u - static_cast<double>(len - 1);
  track.last = mono.back();
  return out;
}

}  // namespace

std::int64_t frame_at(std::int64_t t_ns, std::int64_t origin_ns) {
  // Widened before the subtraction, because the difference of two 64-bit times may itself need
  // more than 64 bits.
  const __int128 num = (static_cast<__int128>(t_ns) - origin_ns) * 48000;
  constexpr __int128 den = 1'000'000'000;
  __int128 q = num / den;
  // Integer division truncates toward zero: 1 ns before the origin gives q = 0 with a remainder,
  // corrected to -1.
  if (num % den != 0 && num < 0) --q;
  return static_cast<std::int64_t>(q);
}

Mixer::Mixer(std::int64_t origin_ns) : origin_ns_(origin_ns) {}

void Mixer::push(const capture::Audio& audio) {
  const std::size_t channels = audio.channels == 0 ? 1 : audio.channels;
  // `convert` relies on both checks: it reads `mono.back()`, and a rate of 0 would make its step 0
  // and its loop endless.
  if (audio.samples.size() < channels || audio.sample_rate == 0) return;
  const std::vector<float> mono = down_mix(audio.samples, channels);

  MixTrack& track = tracks_[static_cast<std::size_t>(audio.source)];
  // `last` and `pos` are measured in samples of the old rate, so they mean nothing at a new one. A
  // track's first chunk also comes through here.
  if (track.rate != audio.sample_rate) {
    track.last.reset();
    track.pos = 0.0;
    track.rate = audio.sample_rate;
  }
  std::vector<float> converted;
  if (audio.sample_rate != 48000) converted = convert(track, mono, audio.sample_rate);
  const std::vector<float>& out = audio.sample_rate == 48000 ? mono : converted;

  const std::int64_t at = frame_at(audio.pts_ns, origin_ns_);
  const auto end = static_cast<std::int64_t>(track.end());
  const auto k = static_cast<std::int64_t>(out.size());
  std::int64_t skip = 0;
  if (end + kTolerance < at) {
    track.mono.insert(track.mono.end(), static_cast<std::size_t>(at - end), 0.0f);
  } else if (at + kTolerance < end) {
    // With the end at 1000 and a 100-frame chunk at 903, 97 frames are skipped and 3 kept. The
    // minimum keeps `skip` inside a wholly covered chunk.
    skip = std::min(end - at, k);
  }
  track.mono.insert(track.mono.end(), out.begin() + skip, out.end());
}

std::vector<float> Mixer::pull(std::optional<std::int64_t> now_ns) {
  std::uint64_t newest = std::max(tracks_[0].end(), tracks_[1].end());
  if (now_ns) {
    const std::int64_t clock = frame_at(*now_ns, origin_ns_);
    // A clock before the origin counts as 0; cast to unsigned, it would become a huge target.
    newest = std::max(newest, clock < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(clock));
  }
  const std::uint64_t target = newest < latency_ ? 0 : newest - latency_;
  for (MixTrack& t : tracks_) {
    if (t.end() < target) t.mono.insert(t.mono.end(), static_cast<std::size_t>(target - t.end()), 0.0f);
  }
  // Track ends of 120000 and 48000 give a target of 72000: the slower track is padded to it and
  // rendering stops there.
  return render(std::min(tracks_[0].end(), tracks_[1].end()));
}

std::vector<float> Mixer::render(std::uint64_t upto) {
  if (rendered_ >= upto) return {};
  for (MixTrack& t : tracks_) {
    if (t.consumed < rendered_) {
      const std::uint64_t drop = std::min<std::uint64_t>(rendered_ - t.consumed, t.mono.size());
      t.mono.erase(t.mono.begin(), t.mono.begin() + static_cast<std::ptrdiff_t>(drop));
      t.consumed = rendered_;
    }
  }
  // NaN fails both comparisons of a plain clamp and would pass through; it becomes silence.
  auto clamp = [](float s) { return std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f); };

  const std::uint64_t frames = upto - rendered_;
  std::vector<float> out(static_cast<std::size_t>(frames * 2), 0.0f);
  for (std::size_t ch = 0; ch < 2; ++ch) {
    std::deque<float>& q = tracks_[ch].mono;
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(frames, q.size()));
    auto it = q.begin();
    for (std::size_t f = 0; f < take; ++f, ++it) out[f * 2 + ch] = clamp(*it);
    q.erase(q.begin(), it);
    // Set even when the queue ran short, so the track's end moves up to `upto` and `push` later
    // cuts audio for those frames.
    tracks_[ch].consumed = upto;
  }
  rendered_ = upto;
  return out;
}

std::uint64_t Mixer::pad_to_longest() {
  const std::uint64_t end = std::max(tracks_[0].end(), tracks_[1].end());
  for (MixTrack& t : tracks_) {
    if (t.end() < end) t.mono.insert(t.mono.end(), static_cast<std::size_t>(end - t.end()), 0.0f);
  }
  return end;
}

}  // namespace mix
