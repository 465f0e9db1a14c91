#include "platform/aac_encoder.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "segment/audio_config.h"

namespace platform {
namespace {

std::string status_text(std::string_view what, int status) {
  return std::string(what) + " (OSStatus " + std::to_string(status) + ")";
}

std::string encode_error(int status) { return status_text("encodage AAC", status); }

}  // namespace

// The libav functions take the pointer's address to null it; here that is only the deleter's own
// copy, which is enough because the `unique_ptr` is already letting go.
void LibavAacEncoder::Free::operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
void LibavAacEncoder::Free::operator()(AVFrame* f) const { av_frame_free(&f); }
void LibavAacEncoder::Free::operator()(AVPacket* p) const { av_packet_free(&p); }

std::expected<std::unique_ptr<LibavAacEncoder>, std::string> LibavAacEncoder::open(
    std::uint32_t sample_rate, std::uint16_t channels) {
  auto fail = [](int status) {
    return std::unexpected(status_text("création du convertisseur AAC", status));
  };
  if (channels == 0 || sample_rate == 0 || sample_rate > 0x7fffffff) return fail(AVERROR(EINVAL));
  // By name: the native encoder, never another AAC encoder that may be installed.
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) return fail(AVERROR_ENCODER_NOT_FOUND);

  std::unique_ptr<LibavAacEncoder> e(new LibavAacEncoder());
  e->channels_ = channels;
  e->ctx_.reset(avcodec_alloc_context3(codec));
  e->frame_.reset(av_frame_alloc());
  e->packet_.reset(av_packet_alloc());
  if (!e->ctx_ || !e->frame_ || !e->packet_) return fail(AVERROR(ENOMEM));

  AVCodecContext* c = e->ctx_.get();
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = static_cast<int>(sample_rate);
  av_channel_layout_default(&c->ch_layout, channels);
  c->bit_rate = capture::kAacBitRate;
  c->profile = FF_PROFILE_AAC_LOW;
  c->time_base = AVRational{1, c->sample_rate};
  // Global header: the AudioSpecificConfig goes to extradata and packets stay raw (no ADTS).
  c->flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_GLOBAL_HEADER;
  // The fast quantiser search: about a third less work per frame than the default two-loop
  // search, which matters for a recorder that runs for hours beside a meeting.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "aac_coder", "fast", 0);
  const int opened = avcodec_open2(c, codec, &options);
  av_dict_free(&options);
  if (opened < 0) return fail(opened);
  if (c->frame_size > 0) e->frame_size_ = static_cast<std::size_t>(c->frame_size);

  // The segments describe the audio with the plain two-byte configuration; the encoder's own
  // must agree with it (it may append extension bytes).
  const auto asc = segment::audio_specific_config(2, sample_rate, channels);
  if (c->extradata_size < 2 || !std::equal(asc.begin(), asc.end(), c->extradata)) {
    return std::unexpected(std::string("configuration AAC inattendue"));
  }
  e->asc_.assign(asc.begin(), asc.end());

  AVFrame* f = e->frame_.get();
  f->format = AV_SAMPLE_FMT_FLTP;
  f->nb_samples = static_cast<int>(e->frame_size_);
  f->sample_rate = c->sample_rate;
  if (const int r = av_channel_layout_copy(&f->ch_layout, &c->ch_layout); r < 0) return fail(r);
  if (const int r = av_frame_get_buffer(f, 0); r < 0) return fail(r);
  return e;
}

LibavAacEncoder::~LibavAacEncoder() = default;

std::vector<std::uint8_t> LibavAacEncoder::audio_specific_config() const { return asc_; }

std::expected<std::vector<capture::AacPacket>, std::string> LibavAacEncoder::encode(
    std::span<const float> samples) {
  if (finished_) return std::unexpected(std::string("flux déjà terminé"));
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  std::vector<capture::AacPacket> out;
  // Starts as success, so the loop runs until less than a frame is left or a submission fails.
  // With 1,500 stereo frames pending, 1,024 are submitted and 476 (952 floats) stay.
  std::expected<void, std::string> r;
  while (r && pending_frames() >= frame_size_) r = submit(frame_size_, out);
  // Keep only what was not handed over.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken_));
  // Reset together with the erase and before the error check, so the offset also matches the
  // buffer after a failed call.
  taken_ = 0;
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<std::vector<capture::AacPacket>, std::string> LibavAacEncoder::finish() {
  if (finished_) return std::vector<capture::AacPacket>{};
  // Set before any work, so a `finish` that fails cannot be run a second time.
  finished_ = true;
  std::vector<capture::AacPacket> out;
  // Normally less than one frame is left, but an `encode` that failed may have left more, hence
  // the loop and the minimum. Only the last frame may be short, as libavcodec requires.
  while (pending_frames() > 0) {
    if (auto r = submit(std::min(pending_frames(), frame_size_), out); !r)
      return std::unexpected(r.error());
  }
  // Samples of an incomplete last frame are never encoded.
  pending_.clear();
  taken_ = 0;
  if (auto r = flush(out); !r) return std::unexpected(r.error());
  return out;
}

std::expected<void, std::string> LibavAacEncoder::submit(std::size_t frames,
                                                         std::vector<capture::AacPacket>& out) {
  AVFrame* f = frame_.get();
  // The encoder may still hold a reference to the previous buffer.
  if (const int r = av_frame_make_writable(f); r < 0) return std::unexpected(encode_error(r));
  f->nb_samples = static_cast<int>(frames);
  const float* in = pending_.data() + taken_;
  for (std::size_t ch = 0; ch < channels_; ++ch) {
    // `extended_data` covers every channel, while `data` has room for only eight plane pointers.
    // Stereo input L0 R0 L1 R1 becomes L0 L1 in plane 0 and R0 R1 in plane 1.
    float* plane = reinterpret_cast<float*>(f->extended_data[ch]);
    for (std::size_t i = 0; i < frames; ++i) plane[i] = in[i * channels_ + ch];
  }
  // Advanced before the send, so a frame the encoder refuses is dropped and not submitted again.
  taken_ += frames * channels_;
  f->pts = next_pts_;
  next_pts_ += static_cast<std::int64_t>(frames);
  if (const int r = avcodec_send_frame(ctx_.get(), f); r < 0) return std::unexpected(encode_error(r));
  return receive(out);
}

std::expected<void, std::string> LibavAacEncoder::flush(std::vector<capture::AacPacket>& out) {
  // A null frame marks the end of the stream: the encoder gives up its delayed packets and accepts
  // no more input.
  if (const int r = avcodec_send_frame(ctx_.get(), nullptr); r < 0)
    return std::unexpected(encode_error(r));
  return receive(out);
}

std::expected<void, std::string> LibavAacEncoder::receive(std::vector<capture::AacPacket>& out) {
  for (;;) {
    const int r = avcodec_receive_packet(ctx_.get(), packet_.get());
    // Both codes are normal ends: EAGAIN means more input is needed, EOF that the flush is
    // complete. A submission may therefore succeed without adding a packet.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
    if (r < 0) return std::unexpected(encode_error(r));
    if (packet_->size > 0) out.emplace_back(packet_->data, packet_->data + packet_->size);
    // Must follow the use of `data`, since it releases the buffer those bytes live in.
    av_packet_unref(packet_.get());
  }
}

}  // namespace platform

// The module's one entry point (see aac_module.cpp): an encoder owned by the caller, or null
// with the message in `error`.
extern "C" [[gnu::visibility("default")]] capture::AacEncoder* morvelin_aac_encoder_open(
    std::uint32_t sample_rate, std::uint16_t channels, std::string* error) {
  auto e = platform::LibavAacEncoder::open(sample_rate, channels);
  if (!e) {
    *error = std::move(e).error();
    return nullptr;
  }
  return e->release();
}
