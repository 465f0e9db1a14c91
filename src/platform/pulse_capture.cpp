#include "platform/pulse_capture.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log/log.h"
#include "capture/host_clock.h"

namespace platform {

namespace {

using capture::CaptureError;
using capture::Source;

constexpr std::uint32_t kRate = 48000;
constexpr int kStartSeconds = 15;
constexpr pa_usec_t kFragmentUsec = 100'000;      // how much audio the server hands over at once
constexpr std::int64_t kCatchUpNs = 250'000'000;  // how far a stream's time may fall behind

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = base::log::logger("lorvek_desktop_lib::capture::pulse");
  return logger;
}

std::string server_error(pa_context* ctx) {
  return fmt::format("PulseAudio {}", pa_strerror(ctx ? pa_context_errno(ctx) : PA_ERR_UNKNOWN));
}

void unref(pa_operation* op) {
  if (op) pa_operation_unref(op);
}

}  // namespace

capture::Permissions capture_permissions() {
  return {capture::PermissionState::Granted, capture::PermissionState::Granted};
}

// Everything the capture's thread touches. Members are used only on that thread, or on the
// caller's thread with the main loop locked.
struct PulseCapture::Running {
  enum class Phase { Starting, Running, Stopping };

  // One record stream and its frame counter.
  struct Stream {
    Running* owner = nullptr;
    Source source = Source::System;
    std::uint16_t channels = 2;
    std::optional<pa_channel_map> layout;  // the device's own; the server's default when none
    pa_stream* stream = nullptr;
    std::string device;  // where it should record
    bool ready = false;
    std::uint64_t frames = 0;               // frames delivered (or lost in holes) so far
    std::optional<std::int64_t> anchor_ns;  // host time of frame 0, fixed at the first data
  };

  pa_threaded_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  bool loop_started = false;
  Phase phase = Phase::Starting;
  std::optional<capture::EventSender> sender;
  std::optional<CaptureError> start_error;
  bool stopped_sent = false;

  Stream system{this, Source::System, 2, std::nullopt, nullptr, {}, false, 0, std::nullopt};
  Stream microphone{this, Source::Microphone, 1, std::nullopt, nullptr, {}, false, 0, std::nullopt};
  bool microphone_settled = false;  // the microphone records, or there is none

  std::optional<std::string> sink_name;    // the default sink as last seen
  std::optional<std::string> source_name;  // the default source as last seen

  ~Running() { shutdown(); }

  void send(capture::CaptureEvent event) {
    if (phase == Phase::Stopping || !sender) return;
    sender->send(std::move(event));  // a receiver that is gone drops it
  }

  // A failure of the server or of the system stream: during the start it is the start's
  // error, later the one Stopped event.
  void fail(std::string message) {
    if (phase == Phase::Stopping) return;
    if (phase == Phase::Starting) {
      if (!start_error) start_error = CaptureError::failed(std::move(message));
      pa_threaded_mainloop_signal(loop, 0);
      return;
    }
    if (stopped_sent) return;
    stopped_sent = true;
    send(capture::Stopped{std::move(message)});
  }

  // With the loop locked: waits until `done()`, a start error, or the deadline.
  template <class Done>
  bool wait(Done done, pa_usec_t deadline) {
    struct Timer {
      pa_threaded_mainloop* loop;
      bool expired = false;
    } timer{loop};
    pa_time_event* event = pa_context_rttime_new(
        ctx, deadline,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* u) {
          auto* t = static_cast<Timer*>(u);
          t->expired = true;
          pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    while (!done() && !start_error && !timer.expired) pa_threaded_mainloop_wait(loop);
    if (event) pa_threaded_mainloop_get_api(loop)->time_free(event);
    return done();
  }

  // --- the server's defaults ---

  void query_defaults() { unref(pa_context_get_server_info(ctx, &Running::on_server_info, this)); }

  static void on_server_info(pa_context*, const pa_server_info* info, void* u) {
    auto* r = static_cast<Running*>(u);
    if (r->phase == Phase::Stopping) return;
    if (!info) {
      r->fail(server_error(r->ctx));
      return;
    }
    const std::string sink = info->default_sink_name ? info->default_sink_name : "";
    const std::string source = info->default_source_name ? info->default_source_name : "";
    if (sink != r->sink_name) {
      r->sink_name = sink;
      if (sink.empty()) {
        r->no_sink();
      } else {
        unref(pa_context_get_sink_info_by_name(r->ctx, sink.c_str(), &Running::on_sink_info, r));
      }
    }
    if (source != r->source_name) {
      r->source_name = source;
      if (source.empty()) {
        r->set_microphone(std::nullopt);
      } else {
        unref(pa_context_get_source_info_by_name(r->ctx, source.c_str(), &Running::on_source_info, r));
      }
    }
  }

  static void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* u) {
    auto* r = static_cast<Running*>(u);
    if (r->phase == Phase::Stopping) return;
    if (eol < 0) {
      r->no_sink();
      return;
    }
    if (!info || !info->name || r->sink_name != info->name) return;  // done, or a stale answer
    if (!info->monitor_source_name) {
      r->no_sink();
      return;
    }
    r->set_system(info->monitor_source_name);
  }

  static void on_source_info(pa_context*, const pa_source_info* info, int eol, void* u) {
    auto* r = static_cast<Running*>(u);
    if (r->phase == Phase::Stopping) return;
    if (eol < 0) {
      r->set_microphone(std::nullopt);
      return;
    }
    if (!info || !info->name || r->source_name != info->name) return;
    // A sink's monitor is what the computer plays, not a microphone.
    if (info->monitor_of_sink != PA_INVALID_INDEX) {
      r->set_microphone(std::nullopt);
    } else {
      r->set_microphone(Microphone{info->name, info->channel_map});
    }
  }

  void no_sink() {
    if (phase == Phase::Starting && !system.stream) {
      fail("aucune sortie audio");
      return;
    }
    log()->warn("sortie audio par défaut introuvable : {}", sink_name.value_or(""));
  }

  // The system stream records `monitor`: at the start it is created there, later moved.
  void set_system(const std::string& monitor) {
    if (!system.stream) {
      connect(system, monitor);
      return;
    }
    move(system, monitor);
    send(capture::DeviceChanged{Source::System});
  }

  // The microphone's stream failed or never became ready: its source went away and the server
  // could not move the stream, or the source cannot be opened. The capture goes on with the
  // system audio alone and reports the microphone missing; the next report of the server's
  // defaults takes the default source up again, whichever it is then.
  void lose_microphone(const std::string& why) {
    if (phase == Phase::Stopping) return;
    // When the whole connection fails, the context reports it and that ends the capture.
    if (pa_context_get_state(ctx) != PA_CONTEXT_READY) return;
    log()->warn("microphone indisponible : {}", why);
    if (microphone.stream) drop(microphone);
    microphone_settled = true;
    source_name.reset();
    send(capture::Issue{Source::Microphone, capture::SourceIssue::NoDevice});
    pa_threaded_mainloop_signal(loop, 0);
  }

  // A source to record the microphone from, in its own channel layout: the servers mix a
  // source down to fewer channels each in its own way (PipeWire at -3 dB, PulseAudio as the
  // average), so the microphone is taken as it is and the mixer makes it mono.
  struct Microphone {
    std::string name;
    pa_channel_map layout;
  };

  // The microphone records `source`, or stops when there is none.
  void set_microphone(const std::optional<Microphone>& source) {
    const bool was_settled = microphone_settled;
    if (!source) {
      if (microphone.stream) drop(microphone);
      if (was_settled) send(capture::DeviceChanged{Source::Microphone});
      microphone_settled = true;
      send(capture::Issue{Source::Microphone, capture::SourceIssue::NoDevice});
      pa_threaded_mainloop_signal(loop, 0);
      return;
    }
    const bool valid = pa_channel_map_valid(&source->layout) != 0;
    const std::uint16_t channels = valid ? source->layout.channels : 1;
    // A stream keeps its channels when moved: to a source of another layout it is made anew.
    if (microphone.stream && microphone.channels == channels) {
      move(microphone, source->name);
    } else {
      if (microphone.stream) drop(microphone);
      microphone =
          Stream{this, Source::Microphone, channels, std::nullopt, nullptr, {}, false, 0, std::nullopt};
      if (valid) microphone.layout = source->layout;
      connect(microphone, source->name);
    }
    if (was_settled) send(capture::DeviceChanged{Source::Microphone});
  }

  // --- streams ---

  // A failure of `s`: the end of the capture for the system audio, only the microphone's loss
  // for the microphone.
  void stream_failed(Stream& s) {
    if (s.source == Source::Microphone) {
      lose_microphone(server_error(ctx));
    } else {
      fail(server_error(ctx));
    }
  }

  void connect(Stream& s, const std::string& device) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, static_cast<std::uint8_t>(s.channels)};
    const char* name = s.source == Source::System ? "Lorvek audio système" : "Lorvek microphone";
    s.device = device;
    s.stream = pa_stream_new(ctx, name, &spec, s.layout ? &*s.layout : nullptr);
    if (!s.stream) {
      stream_failed(s);
      return;
    }
    pa_stream_set_state_callback(s.stream, &Running::on_stream_state, &s);
    pa_stream_set_read_callback(s.stream, &Running::on_read, &s);
    pa_stream_set_moved_callback(s.stream, &Running::on_moved, &s);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // every field: the server's choice
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    if (pa_stream_connect_record(s.stream, device.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
      stream_failed(s);
  }

  void move(Stream& s, const std::string& device) {
    s.device = device;
    const std::uint32_t index = pa_stream_get_index(s.stream);
    if (index == PA_INVALID_INDEX) return;
    unref(pa_context_move_source_output_by_name(
        ctx, index, device.c_str(),
        [](pa_context* c, int success, void*) {
          if (!success) log()->warn("déplacement du flux impossible : {}", server_error(c));
        },
        nullptr));
  }

  // The server moves a stream that it takes to follow the default source (one made on the
  // default source, say) when that default changes. The system stream belongs on the default
  // sink's monitor whatever the default source is: it goes back there. The microphone is left
  // where the server puts it; the change of default that moved it is followed below.
  static void on_moved(pa_stream* stream, void* u) {
    auto& s = *static_cast<Stream*>(u);
    const char* now_on = pa_stream_get_device_name(stream);
    if (s.source != Source::System || s.owner->phase == Phase::Stopping) return;
    if (now_on && s.device != now_on) s.owner->move(s, s.device);
  }

  static void clear_callbacks(pa_stream* s) {
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_moved_callback(s, nullptr, nullptr);
  }

  void drop(Stream& s) {
    clear_callbacks(s.stream);
    pa_stream_disconnect(s.stream);
    pa_stream_unref(s.stream);
    s.stream = nullptr;
    s.ready = false;
  }

  static void on_stream_state(pa_stream* stream, void* u) {
    auto& s = *static_cast<Stream*>(u);
    Running& r = *s.owner;
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_READY:
        s.ready = true;
        if (s.source == Source::Microphone) r.microphone_settled = true;
        pa_threaded_mainloop_signal(r.loop, 0);
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED: r.stream_failed(s); break;
      default: break;
    }
  }

  static void on_read(pa_stream* stream, std::size_t, void* u) {
    auto& s = *static_cast<Stream*>(u);
    Running& r = *s.owner;
    const std::size_t frame_bytes = s.channels * sizeof(float);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      const std::size_t frames = bytes / frame_bytes;
      if (data && frames > 0) {
        if (!s.anchor_ns) s.anchor_ns = first_frame_time(stream, s);
        catch_up(stream, s);
        std::vector<float> samples(frames * s.channels);
        std::memcpy(samples.data(), data, samples.size() * sizeof(float));
        r.send(capture::Audio{std::move(samples), *s.anchor_ns + frames_to_ns(s.frames), kRate,
                              s.channels, s.source});
        s.frames += frames;
      } else if (!data && s.anchor_ns) {
        s.frames += frames;  // a hole: the frames were lost, time went on
      }
      pa_stream_drop(stream);
    }
  }

  // The host time at which the first frame now readable was captured: the readable audio
  // is taken to end now.
  static std::int64_t first_frame_time(pa_stream* stream, const Stream& s) {
    const std::size_t readable = pa_stream_readable_size(stream);
    const std::size_t frames =
        readable == static_cast<std::size_t>(-1) ? 0 : readable / (s.channels * sizeof(float));
    return capture::host_time_ns() - frames_to_ns(frames);
  }

  // Audio that the server never delivered (while a stream was moved to another device, for
  // one) would leave the frame count behind the host clock for good, and the mixer drops
  // audio that comes more than a second late. When even the end of what is readable now lies
  // more than kCatchUpNs in the past, the missing time is counted as lost frames.
  static void catch_up(pa_stream* stream, Stream& s) {
    const std::size_t readable = pa_stream_readable_size(stream);
    if (readable == static_cast<std::size_t>(-1)) return;
    const std::uint64_t queued = readable / (s.channels * sizeof(float));
    const std::int64_t behind = capture::host_time_ns() -
                                (*s.anchor_ns + frames_to_ns(s.frames + queued));
    if (behind <= kCatchUpNs) return;
    const auto lost =
        static_cast<std::uint64_t>(static_cast<unsigned __int128>(behind) * kRate / 1'000'000'000u);
    s.frames += lost;
    log()->info("flux {} en retard : {} ms comptées comme perdues", capture::diagnostic_name(s.source),
                behind / 1'000'000);
  }

  static std::int64_t frames_to_ns(std::uint64_t frames) {
    return static_cast<std::int64_t>(static_cast<unsigned __int128>(frames) * 1'000'000'000u / kRate);
  }

  // --- the context ---

  static void on_context_state(pa_context* c, void* u) {
    auto* r = static_cast<Running*>(u);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY: pa_threaded_mainloop_signal(r->loop, 0); break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED: r->fail(server_error(c)); break;
      default: break;
    }
  }

  static void on_server_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* u) {
    auto* r = static_cast<Running*>(u);
    if (r->phase == Phase::Stopping) return;
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
      r->query_defaults();
  }

  std::expected<void, CaptureError> begin(capture::EventSender events) {
    loop = pa_threaded_mainloop_new();
    if (!loop) return std::unexpected(CaptureError::failed("PulseAudio indisponible"));
    pa_threaded_mainloop_set_name(loop, "lorvek-capture");
    ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), "Lorvek");
    if (!ctx) return std::unexpected(CaptureError::failed("PulseAudio indisponible"));
    sender = std::move(events);
    pa_context_set_state_callback(ctx, &Running::on_context_state, this);
    pa_context_set_subscribe_callback(ctx, &Running::on_server_event, this);

    pa_threaded_mainloop_lock(loop);
    struct Unlock {
      pa_threaded_mainloop* loop;
      ~Unlock() { pa_threaded_mainloop_unlock(loop); }
    } unlock{loop};
    if (pa_threaded_mainloop_start(loop) < 0)
      return std::unexpected(CaptureError::failed("PulseAudio indisponible"));
    loop_started = true;
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(CaptureError::failed(server_error(ctx)));

    const pa_usec_t deadline = pa_rtclock_now() + kStartSeconds * PA_USEC_PER_SEC;
    if (!wait([&] { return pa_context_get_state(ctx) == PA_CONTEXT_READY; }, deadline))
      return std::unexpected(start_error.value_or(CaptureError::failed("PulseAudio ne répond pas")));

    // Listen first, so that no change of the defaults falls between the query and the
    // listening.
    unref(pa_context_subscribe(
        ctx, PA_SUBSCRIPTION_MASK_SERVER,
        [](pa_context* c, int success, void*) {
          if (!success) log()->warn("écoute des périphériques indisponible ({})", server_error(c));
        },
        nullptr));
    query_defaults();
    if (!wait([&] { return system.ready && microphone_settled; }, deadline)) {
      if (!system.ready || start_error)
        return std::unexpected(start_error.value_or(CaptureError::failed("PulseAudio ne répond pas")));
      lose_microphone("PulseAudio ne répond pas");
    }
    phase = Phase::Running;
    return {};
  }

  // Ends everything; safe on a half-made start. Afterwards no callback runs.
  void shutdown() {
    if (loop_started) {
      pa_threaded_mainloop_lock(loop);
      phase = Phase::Stopping;
      if (system.stream) drop(system);
      if (microphone.stream) drop(microphone);
      pa_context_set_state_callback(ctx, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx, nullptr, nullptr);
      pa_context_disconnect(ctx);
      pa_threaded_mainloop_unlock(loop);
      pa_threaded_mainloop_stop(loop);
      loop_started = false;
    }
    phase = Phase::Stopping;
    if (ctx) {
      pa_context_unref(ctx);
      ctx = nullptr;
    }
    if (loop) {
      pa_threaded_mainloop_free(loop);
      loop = nullptr;
    }
    sender.reset();
  }
};

PulseCapture::PulseCapture() = default;

PulseCapture::~PulseCapture() { stop(); }

std::expected<void, CaptureError> PulseCapture::start(capture::EventSender sender) {
  if (running_) return std::unexpected(CaptureError::failed("capture déjà en cours"));
  auto running = std::make_unique<Running>();
  if (auto started = running->begin(std::move(sender)); !started) return started;  // ~Running cleans up
  running_ = std::move(running);
  return {};
}

void PulseCapture::stop() {
  if (auto running = std::move(running_)) running->shutdown();
}

}  // namespace platform
