#include "voice/wave_devices.h"

#include "voice/audio_devices.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tamvex {

std::optional<StreamPosition> DevicePosition::update(std::optional<StreamPosition> raw) {
    if (!raw) return std::nullopt;
    const bool back = valid && raw->samples < last;
    valid = true;
    last = raw->samples;
    if (back) return std::nullopt;
    return raw;
}

Microphone::Next Microphone::next_frame() {
    auto avail = stream_->available();
    if (!avail) return avail.error();
    if (*avail < raw_.size()) return NothingReady{};
    auto r = stream_->read(raw_);
    if (!r) return r.error();
    if (!*r) return NothingReady{};
    for (size_t i = 0; i < raw_.size(); ++i) frame_[i] = float(raw_[i]) * (1.f / 32768.f);
    total_ += raw_.size();
    return std::span<const float>(frame_);
}

void PlaybackDepth::refill(bool ran_dry) {
    if (!ran_dry) return;
    if (since_step_ >= kOneStallFrames) {
        if (gave_back_ && calm_ < kSoonFrames) calm_needed_ = std::min(calm_needed_ * 2, kLongestCalm);
        gave_back_ = false;
        level_ = std::min(level_ + kStep, kMost);
        since_step_ = 0;
    }
    calm_ = 0;
}

void PlaybackDepth::played(size_t frames) {
    since_step_ = uint32_t(std::min<uint64_t>(uint64_t(since_step_) + frames, kOneStallFrames));
    calm_ = uint32_t(std::min<uint64_t>(uint64_t(calm_) + frames, kLongestCalm + kSoonFrames));
    if (level_ == kLeast || calm_ < calm_needed_) return;
    level_ -= kStep;
    calm_ = 0;
    gave_back_ = true;
}

void RefillPhase::arrived(int64_t at_ns) {
    last_arrival_ns_ = at_ns;
    fresh_ = true;
}

void RefillPhase::played(int64_t at_ns) {
    if (!std::exchange(fresh_, false)) return;
    const int64_t lag = ((at_ns - last_arrival_ns_) % kFrameNs + kFrameNs) % kFrameNs;
    if (seen_ == 0) {
        lag_ns_ = lag;
    } else {
        // On the circle of a frame: a packet just after a refill is one almost a frame before the next.
        int64_t d = lag - lag_ns_;
        if (d > kFrameNs / 2) d -= kFrameNs;
        if (d < -kFrameNs / 2) d += kFrameNs;
        lag_ns_ = ((lag_ns_ + d / 4) % kFrameNs + kFrameNs) % kFrameNs;
    }
    if (seen_ < kKnownAfter) ++seen_;
}

size_t RefillPhase::silence_samples() {
    if (seen_ < kKnownAfter) return 960;
    // Positive: the refills come too long after the packets and are to come sooner.
    const int64_t off = lag_ns_ - kMarginNs;
    if (off > -kToleranceNs && off < kToleranceNs) return 960;
    const int64_t step = std::clamp<int64_t>(off * int64_t(kAudioRate) / 1'000'000'000, -int64_t(kMostStep),
                                             int64_t(kMostStep));
    lag_ns_ -= audio_samples_ns(uint64_t(std::abs(step))) * (step < 0 ? -1 : 1);
    return size_t(960 - step);
}

std::expected<Microphone, std::string> open_microphone(AudioBackend& backend, const std::string& choice) {
    auto name = find_input_device(backend, choice);
    if (!name) return std::unexpected(name.error());
    auto stream = backend.open_capture(*name);
    if (!stream) return std::unexpected(audio_error_text(stream.error()));
    Microphone m;
    m.stream_ = std::move(*stream);
    return m;
}

std::expected<Speaker, uint32_t> open_speaker(AudioBackend& backend, const std::string& device) {
    auto stream = backend.open_playback(device);
    if (!stream) return std::unexpected(stream.error());
    Speaker s;
    s.stream_ = std::move(*stream);
    return s;
}

std::expected<size_t, uint32_t> Speaker::queued_buffers() {
    auto q = stream_->queued();
    if (!q) return std::unexpected(q.error());
    return std::min<size_t>((*q + 959) / 960, kDeviceBuffers);
}

bool Speaker::take_frame(const std::vector<float>& samples) {
    if (samples.size() != 960 ||
        !std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); }))
        return false;
    for (size_t i = 0; i < 960; ++i) {
        const float v = std::clamp(samples[i], -1.f, 1.f) * 32767.f;
        raw_[i] = int16_t(std::clamp<long>(std::lround(v), -32768, 32767));
    }
    return true;
}

std::expected<bool, uint32_t> Speaker::write_frame(const std::vector<float>& samples) {
    if (!take_frame(samples)) return std::unexpected(kBadFrame);
    return write_raw(960, 0, false);
}

std::expected<bool, uint32_t> Speaker::write_frame_over(size_t back, const std::vector<float>& samples) {
    if (!take_frame(samples)) return std::unexpected(kBadFrame);
    return write_raw(960, back, false);
}

std::expected<bool, uint32_t> Speaker::write_silence(size_t samples) {
    if (samples == 0 || samples > raw_.size()) return std::unexpected(kBadFrame);
    std::fill_n(raw_.begin(), samples, int16_t(0));
    return write_raw(samples, 0, true);
}

std::expected<bool, uint32_t> Speaker::write_raw(size_t n, size_t back, bool silence) {
    auto queued = queued_buffers();
    if (!queued) return std::unexpected(queued.error());
    if (*queued == 0) {
        // Ran dry (or never fed): the ring starts afresh at the device's position.
        if (auto p = read_position()) write_index_ = p->samples;
        echo.oldest = echo.end = write_index_;
        echo.has_next = false;
        silence_tail_ = 0;
    }
    back = std::min(back, silence_tail_);
    if (*queued >= kDeviceBuffers && back < n) return false;
    const std::span<const int16_t> raw(raw_.data(), n);
    if (auto w = back ? stream_->write_over(back, raw) : stream_->write(raw); !w)
        return std::unexpected(w.error());
    if (back) {
        // What was taken back had not played: the reference before it stands.
        write_index_ -= back;
        echo.end = write_index_;
        echo.oldest = std::min(echo.oldest, echo.end);
    } else if (write_index_ != echo.end) {
        echo.oldest = echo.end = write_index_;
        echo.has_next = false;
    }
    for (size_t i = 0; i < n; ++i)
        echo.ring[(write_index_ + i) % kEchoRing] = float(raw[i]) * (1.f / 32768.f);
    echo.end = write_index_ + n;
    echo.oldest = std::max(echo.oldest, echo.end > kEchoRing ? echo.end - kEchoRing : 0);
    write_index_ = echo.end;
    silence_tail_ = silence ? silence_tail_ - back + n : 0;
    fed_ = true;
    return true;
}

bool Speaker::note_underflows() {
    const auto u = underflows();
    if (!u) return false;
    const bool more = *u > underflows_seen_;
    underflows_seen_ = *u;
    if (!more) return false;
    underflow_pending_ = true;
    echo.has_next = false;
    return true;
}

bool Speaker::ran_dry(size_t queued_buffers) {
    note_underflows();
    const bool counted = std::exchange(underflow_pending_, false);
    return fed_ && (queued_buffers == 0 || counted);
}

std::optional<EchoFrame> EchoReference::read_frame(Speaker& speaker, Microphone& mic) {
    const auto p_in = mic.read_position();
    const auto p_out = speaker.read_position();
    // The loudspeaker ran dry since the last frame: this one may have been captured while it played
    // nothing of ours, and the sound system's word comes before the loop's next refill sees it.
    if (speaker.note_underflows()) return std::nullopt;
    if (!p_in || !p_out) {
        has_next = false;
        return std::nullopt;
    }
    auto queued = speaker.queued_buffers();
    if (!queued || *queued == 0) {
        has_next = false;
        return std::nullopt;
    }
    // The two readings were taken a moment apart (the thread may even have been preempted between
    // them): the loudspeaker's is carried over to the microphone's instant.
    const double out = double(p_out->samples) + double(p_in->at_ns - p_out->at_ns) * kAudioRate / 1e9;
    return resample(out, p_in->samples, mic.total());
}

std::optional<EchoFrame> EchoReference::resample(double p_out, uint64_t p_in, uint64_t total) {
    auto give_up = [&]() -> std::optional<EchoFrame> {
        has_next = false;
        return std::nullopt;
    };
    if (p_in < total || total < 960) return give_up();
    const uint64_t backlog = p_in - total;
    if (backlog > 5760) return give_up();
    const double S = p_out - double(backlog + 960) + kEchoLead;
    // The ideal start jitters with the position readings. Its distance from the read position,
    // smoothed over a few frames, steers the drift correction; when it stays well off (the sound
    // system changed its latency, the loudspeaker ran dry), the position is taken afresh rather than
    // crept toward, which would slide the reference under the canceller for seconds.
    bool continuous = has_next && std::fabs(S - next_start) <= 3840.0;
    if (continuous) {
        // One late reading (a fragment the sound server delivered late) moves it little.
        off_smooth += (std::clamp(S - next_start, -2 * kEchoOffLimit, 2 * kEchoOffLimit) - off_smooth) / 8.0;
        off_slow += (off_smooth - off_slow) / kEchoSlowFrames;
        off_frames = std::fabs(off_smooth) > kEchoOffLimit ? off_frames + 1 : 0;
        continuous = off_frames < kEchoOffFrames;
        if (std::fabs(off_smooth) <= kEchoDeadBand)
            held = false;
        else if (std::fabs(off_smooth - off_slow) > kEchoStep)
            held = true;
    }
    if (!continuous) off_smooth = 0, off_slow = 0, off_frames = 0, held = false;
    const double base = continuous ? next_start : S;
    // Inside the dead band the step stays exactly 1: the read position keeps its fraction, so the
    // interpolation, which the canceller sees as part of the echo path, does not change under it.
    const double beyond = held || std::fabs(off_smooth) <= kEchoDeadBand
                              ? 0.0
                              : off_smooth - std::copysign(kEchoDeadBand, off_smooth);
    const double r = continuous ? 1.0 + std::clamp(beyond / kEchoDriftSamples, -0.0005, 0.0005) : 1.0;
    EchoFrame f;
    f.continuous = continuous;
    for (size_t i = 0; i < 960; ++i) {
        const double pos = base + double(i) * r;
        if (!std::isfinite(pos) || pos < double(oldest)) return give_up();
        const double fl = std::floor(pos);
        const uint64_t j = fl < 0 ? 0 : uint64_t(fl);
        if (j >= end) return give_up();
        float x = ring[j % kEchoRing];
        const float frac = float(pos - double(j));
        if (frac != 0.f) {
            if (j + 1 >= end) return give_up();
            x += (ring[(j + 1) % kEchoRing] - x) * frac;
        }
        f.samples[i] = x;
    }
    has_next = true;
    next_start = base + 960.0 * r;
    return f;
}

}  // namespace tamvex
