// Turns the two capture sources into one 48 kHz stereo signal: microphone left, system right.
//
// Each source is reduced to mono, converted to 48 kHz by linear interpolation and placed on its
// own track at the frame its timestamp gives, counted from `origin_ns`. Gaps become silence,
// audio for a period already covered is dropped, and a source that lags more than one second
// behind the newest source (or the clock) is filled with silence. The two channels are never
// summed. Used by the recorder thread only; nothing here locks or fails.
//
//   mix::Mixer m(t0);
//   m.push(audio_event);                   // as capture events arrive
//   auto frames = m.pull(now_ns);          // every 50 ms: interleaved L, R, L, R ...
//   auto rest = m.render(m.pad_to_longest());  // at the end
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "capture/types.h"

namespace mix {

inline constexpr std::uint32_t kOutputRate = 48000;

// One source's mono samples at 48 kHz, with the state of its rate conversion.
struct MixTrack {
  std::deque<float> mono;             // samples not yet rendered; the front is frame `consumed`
  std::optional<float> last;          // the previous chunk's last input sample
  double pos = 0.0;                   // interpolation position, in input samples from `last`
  std::optional<std::uint32_t> rate;  // input rate the interpolation is set up for
  std::uint64_t consumed = 0;         // frames already taken from the front of `mono`

  // Frames received so far, silence included.
  std::uint64_t end() const { return consumed + mono.size(); }
};

class Mixer {
 public:
  // `origin_ns`: host time of frame 0 of the recording.
  explicit Mixer(std::int64_t origin_ns);

  // Adds one chunk to its source's track. Chunks without a complete frame or with rate 0 are
  // ignored; a chunk starting within 96 frames (2 ms) of the track's end is appended as is.
  void push(const capture::Audio& audio);

  // Fills a track that lags more than one second behind the newer track or the clock `now_ns`
  // with silence, then renders every frame both tracks hold.
  std::vector<float> pull(std::optional<std::int64_t> now_ns);

  // Interleaved stereo samples for frames `rendered()` ... upto - 1, each clamped to -1 ... 1;
  // a missing sample, and a not-a-number one, is 0. Empty when upto <= rendered().
  std::vector<float> render(std::uint64_t upto);

  // Pads the shorter track with zeros to the longer track's end and gives that end, so that
  // render(pad_to_longest()) gives every frame either source delivered.
  std::uint64_t pad_to_longest();

  std::uint64_t rendered() const { return rendered_; }
  const MixTrack& track(capture::Source s) const { return tracks_[static_cast<std::size_t>(s)]; }

 private:
  std::array<MixTrack, 2> tracks_;  // index 0 Microphone (left), 1 System (right)
  std::int64_t origin_ns_;
  std::uint64_t rendered_ = 0;
  std::uint64_t latency_ = kOutputRate;  // frames a lagging track may fall behind
};

// floor((t_ns - origin_ns) * 48000 / 1e9), exact on 128 bits, rounded toward negative infinity.
std::int64_t frame_at(std::int64_t t_ns, std::int64_t origin_ns);

}  // namespace mix
