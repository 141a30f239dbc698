#include "voice/mixer.h"

#include "media_packet/media_packet.h"

#include "voice/opus_lib.h"

#include <algorithm>
#include <cmath>

namespace tamvex {

namespace {
constexpr size_t kFrame = 960;
// One frame: each talk spurt's first words wait for it. A member whose packets come in late bursts
// learns to wait for more (learn_late), so only a steady link plays this early.
constexpr size_t kStartLevel = 960;
constexpr size_t kBufferLimit = 5760;
static_assert(kMemberRingSamples >= kBufferLimit + VoiceMixer::kMostLateFrames * kFrame + kBufferLimit);
constexpr size_t kTrimTarget = 2880;
constexpr size_t kCrossfade = 240;
constexpr size_t kConcealUnit = 120;
constexpr float kQuiet = 0.03f;
constexpr uint64_t kLateGapMs = 250;
constexpr uint64_t kBunchedMs = 10;  // half a frame

// The start, overflow and trim levels of a member, deeper by the frames it learnt to need.
size_t start_level(const ParticipantBuffer& b) {
    return kStartLevel + b.late_frames * kFrame;
}
size_t buffer_limit(const ParticipantBuffer& b) {
    return kBufferLimit + b.late_frames * kFrame;
}
size_t trim_target(const ParticipantBuffer& b) {
    return kTrimTarget + b.late_frames * kFrame;
}
void learn_late(ParticipantBuffer& b) {
    b.late_frames = std::min<uint8_t>(b.late_frames + 1, VoiceMixer::kMostLateFrames);
    b.calm_frames = 0;
}
// A frame played or, between talk spurts, waited through without a late packet. The pauses count:
// a single late burst would otherwise keep speech after speech a frame later for a minute or more
// of short phrases, and a link that stays bursty is learnt again from its next late packet.
void calm_frame(ParticipantBuffer& b) {
    if (b.late_frames > 0 && ++b.calm_frames >= VoiceMixer::kCalmFrames) {
        --b.late_frames;
        b.calm_frames = 0;
    }
}
}  // namespace

void SampleRing::append(std::span<const float> in) {
    const size_t n = std::min(in.size(), ring_.size() - size_);
    for (size_t i = 0; i < n; ++i) ring_[(head_ + size_ + i) % ring_.size()] = in[i];
    size_ += n;
}

void SampleRing::drop_front(size_t n) {
    n = std::min(n, size_);
    if (n == size_) {
        clear();
        return;
    }
    head_ = (head_ + n) % ring_.size();
    size_ -= n;
}

void SampleRing::erase_after(size_t keep, size_t n) {
    keep = std::min(keep, size_);
    n = std::min(n, size_ - keep);
    for (size_t i = keep; i-- > 0;) (*this)[i + n] = (*this)[i];
    drop_front(n);
}

void SampleRing::copy_front(std::span<float> out) const {
    const size_t n = std::min(out.size(), size_);
    for (size_t i = 0; i < n; ++i) out[i] = (*this)[i];
}

void ParticipantBuffer::drop_front(size_t n) {
    const size_t d = std::min(n, samples.size());
    const size_t r = samples.size() - d;
    if (!started) {
        samples.drop_front(d);
        return;
    }
    if (r == 0) {
        samples.clear();
        return;
    }
    const size_t c = std::min(r, kCrossfade);
    for (size_t i = 0; i < c; ++i) {
        const float w = float(i + 1) / float(c + 1);
        samples[i] = (1 - w) * samples[i] + w * samples[d + i];
    }
    samples.erase_after(c, d);
}

std::expected<bool, int> VoiceMixer::add_participant(uint32_t id) {
    if (members_.contains(id)) return false;
    if (members_.size() >= kMaxMembers) return std::unexpected(-1);
    auto dec = make_opus_decoder();
    if (!dec) return std::unexpected(dec.error());
    ParticipantBuffer b;
    b.decoder = std::move(*dec);
    // Saved before concealment starts: its room taken now, not in the middle of a call.
    save_decoder_state(b.decoder.get(), b.before_concealment);
    if (decoded_.size() < kBufferLimit) decoded_.assign(kBufferLimit, 0.f);
    if (concealed_.size() < kBufferLimit) concealed_.assign(kBufferLimit, 0.f);
    members_.emplace(id, std::move(b));
    return true;
}

void VoiceMixer::remove_participant(uint32_t id) {
    members_.erase(id);
}

void VoiceMixer::set_volume(uint32_t id, float v) {
    auto* b = find(id);
    if (!b || !std::isfinite(v) || v < 0.f || v > 2.f) return;
    b->gain_target = v;
    if (!b->started) b->gain_current = v;
}

void VoiceMixer::set_limiter(uint32_t id, std::optional<float> ceiling) {
    auto* b = find(id);
    if (!b) return;
    if (!ceiling) {
        b->limiter.reset();
        b->limiter_gain = 1.f;
        return;
    }
    if (std::isfinite(*ceiling) && *ceiling > 0.f && *ceiling <= 1.f) b->limiter = *ceiling;
}

std::expected<bool, int> VoiceMixer::push_packet(std::span<const uint8_t> packet, uint64_t now_ms) {
    auto h = read_media_header(packet);
    if (!h) return false;
    if (h->kind != uint8_t(MediaKind::Voice) || members_.empty()) return false;
    auto* b = find(h->id);
    if (!b) return false;
    bool new_stream = false;
    if (b->has_sequence) {
        const int16_t diff = int16_t(uint16_t(h->seq - b->last_sequence));
        new_stream = diff < -kRestartBackward || now_ms - b->last_packet_ms > kRestartGapMs;
        if (diff <= 0 && !new_stream) return false;
    }
    const auto payload = packet.subspan(kMediaHeaderSize);
    if (payload.empty() || payload.size() > 4096) return std::unexpected(-1);
    if (b->concealing) {
        // Nothing was lost: go on from the encoder's state, not from the concealment's guess
        // (a codec mode switch across the gap would come out several times too loud).
        if (b->has_sequence && !new_stream && uint16_t(h->seq - b->last_sequence) == 1)
            restore_decoder_state(b->decoder.get(), b->before_concealment);
        b->concealing = false;
    }
    std::vector<float>& pcm = decoded_;
    const int n = opus_decode_float(b->decoder.get(), payload.data(), int(payload.size()), pcm.data(),
                                    int(kBufferLimit), 0);
    if (n < 0) return std::unexpected(n);
    // A packet that finds its member played dry and concealed, soon after the one before, and is
    // followed closely by the next, was held up with it: late. The first packet of a talk spurt
    // after a short pause of the speaker's gate also finds the member dry, but the next one comes a
    // frame later.
    const uint64_t since_last = now_ms - b->last_packet_ms;
    if (b->after_dry && !new_stream && since_last < kBunchedMs) learn_late(*b);
    b->after_dry =
        b->has_sequence && !new_stream && b->concealed > 0 && b->samples.empty() && since_last < kLateGapMs;
    ahead_samples_ += b->samples.size();
    ++ahead_packets_;
    b->has_sequence = true;
    b->last_sequence = h->seq;
    b->last_packet_ms = now_ms;
    b->samples.append(std::span<const float>(pcm).first(std::min<size_t>(size_t(n), kBufferLimit)));
    if (b->samples.size() > buffer_limit(*b)) {
        const bool playing = b->started;
        b->drop_front(b->samples.size() - trim_target(*b));
        if (playing) learn_late(*b);  // a burst beyond the buffer of a stream being played
    }
    return true;
}

std::expected<size_t, int> conceal_lost_audio(OpusDecoder* decoder, size_t missing, std::span<float> out) {
    if (missing == 0) return 0;
    const size_t units = std::min<size_t>((missing + kConcealUnit - 1) / kConcealUnit, 48);
    const size_t size = std::min(units * kConcealUnit, out.size() / kConcealUnit * kConcealUnit);
    std::fill_n(out.begin(), size, 0.f);
    const int n = opus_decode_float(decoder, nullptr, 0, out.data(), int(size), 0);
    if (n < 0) return std::unexpected(n);
    return std::min({size_t(n), missing, size});
}

std::expected<std::vector<float>, int> conceal_lost_audio(OpusDecoder* decoder, size_t missing) {
    std::vector<float> out(48 * kConcealUnit, 0.f);
    auto n = conceal_lost_audio(decoder, missing, out);
    if (!n) return std::unexpected(n.error());
    out.resize(*n);
    return out;
}

namespace {
void run_limiter(ParticipantBuffer& b, std::vector<float>& f) {
    float peak = 0.f;
    for (float v : f) peak = std::max(peak, std::fabs(v));
    const float ceiling = *b.limiter;
    const float desired = peak > ceiling ? ceiling / peak : 1.f;
    float g = std::min(b.limiter_gain, desired);
    for (float& v : f) {
        v *= g;
        g += (1.f - g) * 0.00006944f;
        g = std::min(g, desired);
    }
    b.limiter_gain = g;
}
}  // namespace

bool VoiceMixer::idle() const {
    return std::all_of(members_.begin(), members_.end(),
                       [](const auto& m) { return !m.second.started && m.second.samples.empty(); });
}

bool VoiceMixer::frame_ready() const {
    bool any = false;
    for (const auto& [id, b] : members_) {
        const size_t n = b.samples.size();
        if (b.started) {
            if (n < kFrame) return false;
        } else if (n > 0) {
            // Still buffering: a frame now would only count one of its turns of waiting.
            if (n < start_level(b) && b.wait_turns + 1 < 3) return false;
        } else {
            continue;
        }
        any = true;
    }
    return any;
}

const std::vector<float>& VoiceMixer::mix_frame() {
    std::vector<float>& sum = sum_;
    std::fill(sum.begin(), sum.end(), 0.f);
    auto& f = work_;
    for (auto& [id, b] : members_) {
        const size_t L = b.samples.size();
        auto silent = [&] {
            b.gain_current = b.gain_target;
            if (b.limiter) {
                std::fill(f.begin(), f.end(), 0.f);
                run_limiter(b, f);
            }
        };
        if (!b.started) {
            if (L == 0) {
                b.wait_turns = 0;
                calm_frame(b);
                silent();
                continue;
            }
            if (b.wait_turns < 255) ++b.wait_turns;
            if (L < start_level(b) && b.wait_turns < 3) {
                silent();
                continue;
            }
            b.concealed = 0;
            b.fade = 0.f;
            b.trim_frames = 0;
            b.started = true;
            b.wait_turns = 0;
            b.lowest_level = UINT64_MAX;
        }
        if (L >= kFrame) {
            b.samples.copy_front(f);
            b.samples.drop_front(kFrame);
            if (b.fade != 1.f) {
                for (size_t k = 0; k < kCrossfade; ++k)
                    f[k] *= b.fade + (1.f - b.fade) * float(k + 1) / float(kCrossfade);
                b.fade = 1.f;
            }
            b.concealed = 0;
            calm_frame(b);
            b.lowest_level = std::min<uint64_t>(b.lowest_level, L - kFrame);
            if (b.trim_frames < 65535) ++b.trim_frames;
            if (b.trim_frames >= 50) {
                auto new_window = [&] {
                    b.lowest_level = UINT64_MAX;
                    b.trim_frames = 0;
                };
                if (b.lowest_level <= start_level(b) - 1) {
                    new_window();
                } else {
                    bool quiet = b.samples.size() >= kFrame;
                    for (size_t i = 0; quiet && i < kFrame; ++i) quiet = std::fabs(b.samples[i]) < kQuiet;
                    if (quiet || b.trim_frames > 74) {
                        b.drop_front(kFrame);
                        new_window();
                    }
                }
            }
        } else {
            if (b.concealed > 2) {
                ++restarts_;
                b.started = false;
                b.wait_turns = 0;
                b.fade = 0.f;
                silent();
                continue;
            }
            b.samples.copy_front(std::span(f).first(L));
            b.samples.clear();
            std::fill(f.begin() + long(L), f.end(), 0.f);
            if (!b.concealing) {
                save_decoder_state(b.decoder.get(), b.before_concealment);
                b.concealing = true;
            }
            if (auto c = conceal_lost_audio(b.decoder.get(), kFrame - L, concealed_))
                std::copy_n(concealed_.begin(), *c, f.begin() + long(L));
            const uint8_t p = b.concealed;
            b.concealed = uint8_t(p + 1);
            ++concealed_frames_;
            const float target = float(2 - int(p)) / 3.f;
            for (size_t k = 0; k < kFrame; ++k)
                f[k] *= b.fade + (target - b.fade) * float(k + 1) / float(kFrame);
            b.fade = target;
        }
        if (!(b.gain_current == 1.f && b.gain_target == 1.f)) {
            for (size_t k = 0; k < kFrame; ++k)
                f[k] *= b.gain_current + (b.gain_target - b.gain_current) * float(k + 1) / float(kFrame);
            b.gain_current = b.gain_target;
        }
        if (b.limiter) run_limiter(b, f);
        for (size_t k = 0; k < kFrame; ++k) sum[k] += f[k];
    }
    for (float& v : sum) v = std::isfinite(v) ? std::clamp(v, -1.f, 1.f) : 0.f;
    return sum;
}

}  // namespace tamvex
