#include "voice/voice_engine.h"

#include "diagnostics/diagnostics.h"
#include "media_packet/media_packet.h"
#include "platform/thread_priority/thread_priority.h"
#include "voice/audio_devices.h"
#include "voice/echo_canceller.h"
#include "voice/gate.h"
#include "voice/mixer.h"
#include "voice/opus_codec.h"
#include "voice/opus_lib.h"
#include "voice/wave_devices.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <set>
#include <thread>

namespace tamvex {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The longest wait between turns when nothing is due: how soon a mute or a device change is seen.
// Refills are due while a whole frame or more is still queued, so a sound server's lagging queue
// figures are no reason to look more often; each wake-up costs more than the turn itself.
constexpr auto kLongestWait = 20ms;

// Silence queued beyond the refill level while nobody speaks, where the loudspeaker can take it
// back: a stall of the machine finds that much more before the stream runs dry (a busy virtual
// machine here stalled for 40 ms and more now and then), and a spurt is written over it at the
// usual depth, so it costs no delay.
constexpr size_t kSilenceHeadroomSamples = 50 * kAudioRate / 1000;
// How far beyond the refill level a spurt's first frame goes: the refills then come this long after
// the packets, the margin for a late one.
constexpr size_t kSpurtLeadSamples = size_t(RefillPhase::kMarginNs * kAudioRate / 1'000'000'000);
// How far past that point a frame may still go out at once: a packet a little early waits for
// no wake-up of its own.
constexpr size_t kEarlySlackSamples = 2 * kAudioRate / 1000;

// Blocks after a reset from which the canceller counts as having learnt the room: two seconds.
constexpr uint64_t kEchoSettledBlocks = 200;

// Devices lost with the sound server are tried again this often once it is back, and looked for
// this long from its return before their loss is an error: a server may come back before its
// devices do. A server away this long is said to the user.
constexpr auto kReopenEvery = 250ms;
constexpr auto kDevicesBackWithin = 10s;
constexpr auto kServerAwayNotice = 3s;

double frame_energy(const std::vector<float>& f) {
    double e = 0;
    for (float v : f) e += double(v) * v;
    return e;
}

// What ends the loop's wait early: a packet or a participant list put into the engine's queues, or a
// whole frame captured.
struct LoopWake {
    std::mutex mutex;
    std::condition_variable cv;
    bool pending = false;
    void notify() {
        {
            std::lock_guard lock(mutex);
            pending = true;
        }
        cv.notify_one();
    }
    void wait(std::chrono::microseconds timeout) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, timeout, [&] { return pending; });
        pending = false;
    }
};

uint64_t steady_ms() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// A noise suppressor loaded off the real-time loop: the helper thread leaves its result here.
struct SuppressorLoad {
    std::mutex mutex;
    bool done = false;
    std::expected<std::unique_ptr<NoiseSuppressor>, std::string> result = std::unexpected(std::string());
};

struct EngineParts {
    VoiceEngineHandle handle;  // the connection's kind of copy: no participant sender
    PacketQueue<MediaBytes>::Receiver incoming;
    PacketQueue<ParticipantList>::Receiver participants;
    PacketQueue<OutgoingVoicePacket>::Sender outgoing;
    VoiceLink link;
    SessionEventSender events;
    uint32_t voice_id = 0;
    VoiceEngineOptions options;
};

class Engine {
  public:
    explicit Engine(EngineParts& p) : p_(p), h_(p.handle) {}
    std::expected<void, std::string> run();

  private:
    std::expected<void, std::string> open_output(const std::string& choice, Speaker& out, bool outer);
    void handle_output_change();
    void handle_suppressor();
    void apply_participants();
    std::expected<void, std::string> capture();
    std::expected<void, std::string> playback();
    std::chrono::microseconds idle_wait();
    // The refill level. Where a spurt can be written over queued silence: deeper while nobody
    // speaks; and while someone does, a frame goes out as soon as its packet is in, no later than
    // the spurt's first frame was placed, so that the margin before the refill that a late packet
    // had keeps the loudspeaker from running dry as well.
    size_t queue_level() const {
        if (!speaker_ || !speaker_->writes_over()) return depth_.refill_level();
        if (mixer_.idle()) return depth_.refill_level() + kSilenceHeadroomSamples;
        if (mixer_.frame_ready()) return depth_.refill_level() + kSpurtLeadSamples + kEarlySlackSamples;
        return depth_.refill_level();
    }
    // A stream that failed because the sound server went away (or came back as a new connection):
    // its device is opened again once the server is there, with no error shown meanwhile.
    bool lost_with_server(uint64_t opened_on) { return backend_->server_session() != opened_on; }
    // Each device has its own turn, so that one still missing keeps the other from none.
    bool reopen_due(Clock::time_point& next);
    std::expected<void, std::string> reopen_output();
    // No output device at all: the call goes on without one, and opens one when the devices change.
    // Once it waits, the chosen device still missing among others that came counts as none.
    bool await_outputs() {
        const uint64_t changes = backend_->device_changes();  // before the list: a device after it moves it
        const bool waiting = output_changes_seen_.has_value();
        if (!backend_->outputs().empty() && !(waiting && !find_output_device(*backend_, current_output_)))
            return false;
        speaker_lost_ = true;
        output_changes_seen_ = changes;
        return true;
    }
    // Notes the sound server's comings and goings; the user is told when it stays away.
    void follow_server();
    // Whether devices that could not be opened are still waited for: the server is away, or back
    // for less than kDevicesBackWithin.
    bool devices_awaited() const {
        if (seen_session_ == 0) return true;
        return server_back_at_ && Clock::now() - *server_back_at_ < kDevicesBackWithin;
    }
    // The connection makes and sends the message on its own thread.
    void send_speaking(float level) {
        h_.speaking_sent_bits->store(std::bit_cast<uint32_t>(level));
        h_.speaking_unsent->store(true);
        p_.outgoing.wake();
    }
    void note_spurt_sent(uint16_t seq, int64_t read_ns, uint64_t backlog) {
        auto& t = h_.counters->spurts;
        const uint64_t n = t.count.load(std::memory_order_relaxed);
        auto& s = t.kept[n % SpurtTrace::kKept];
        s.tag.store(SpurtTrace::tag_of(p_.voice_id, seq), std::memory_order_relaxed);
        s.read_ns.store(read_ns, std::memory_order_relaxed);
        s.backlog_samples.store(uint32_t(std::min<uint64_t>(backlog, UINT32_MAX)), std::memory_order_relaxed);
        s.taken_ns.store(0, std::memory_order_relaxed);
        s.queued_ns.store(SpurtTrace::now_ns(), std::memory_order_relaxed);
        t.count.store(n + 1, std::memory_order_release);
    }
    void note_spurt_arrived(uint32_t id, uint16_t seq) {
        auto& t = h_.counters->spurts;
        auto& s = t.kept[t.count.load(std::memory_order_relaxed) % SpurtTrace::kKept];
        const uint64_t tag = SpurtTrace::tag_of(id, seq);
        s.tag.store(tag, std::memory_order_relaxed);
        s.arrived_ns.store(t.arrival_of(tag), std::memory_order_relaxed);
        s.pushed_ns.store(SpurtTrace::now_ns(), std::memory_order_relaxed);
        spurt_member_ = id;
    }
    // After a write: whether the frame was the pending spurt's first.
    void note_spurt_written(uint64_t ahead) {
        const ParticipantBuffer* m = mixer_.find(*spurt_member_);
        if (m && !m->started) return;
        auto& t = h_.counters->spurts;
        const uint64_t n = t.count.load(std::memory_order_relaxed);
        auto& s = t.kept[n % SpurtTrace::kKept];
        if (m) {
            s.written_ns.store(SpurtTrace::now_ns(), std::memory_order_relaxed);
            s.ahead_samples.store(uint32_t(ahead), std::memory_order_relaxed);
            s.depth_samples.store(uint32_t(depth_.refill_level()), std::memory_order_relaxed);
            s.late_frames.store(m->late_frames, std::memory_order_relaxed);
            t.count.store(n + 1, std::memory_order_release);
        }
        spurt_member_.reset();
    }
    void notice(const std::string& text, std::string_view journal = "voice_error_denoise") {
        journal_event(journal);
        if (p_.options.on_notice) p_.options.on_notice(text);
    }

    EngineParts& p_;
    const VoiceEngineHandle& h_;
    AudioBackend* backend_ = nullptr;
    std::optional<Speaker> speaker_;
    std::string current_output_;
    // The sound server's connection each device was opened on (AudioBackend::server_session), and
    // whether a device is waited for because the server was away.
    uint64_t speaker_session_ = 0, mic_session_ = 0;
    bool speaker_lost_ = false, mic_lost_ = false;
    Clock::time_point next_speaker_reopen_, next_mic_reopen_;
    // The server's connection last seen, since when it is back (none if it was there at the start)
    // or away, and whether the user was told of this absence.
    uint64_t seen_session_ = 0;
    std::optional<Clock::time_point> server_back_at_, server_away_at_;
    Clock::time_point next_reach_{};
    bool told_away_ = false;
    // A missing output device past the wait: tried again only when the devices change.
    std::optional<uint64_t> output_changes_seen_;
    uint64_t last_controls_counter_ = 0;
    std::optional<Microphone> mic_;
    bool mic_failed_ = false;
    uint64_t mic_generation_ = 0;
    uint64_t last_generation_ = 0;
    std::unique_ptr<NoiseSuppressor> suppressor_;
    std::shared_ptr<SuppressorLoad> pending_load_;
    bool suppressor_refused_ = false;  // the last load failed: not tried again until switched off and on
    EchoCanceller echo_;
    bool echo_active_ = false;
    VoiceGate gate_;
    AutoGain agc_;
    bool agc_was_on_ = true;
    OpusEncoderPtr encoder_;
    int32_t bitrate_ = 0;
    uint32_t sequence_ = 0;
    VoiceMixer mixer_;
    PlaybackDepth depth_;
    RefillPhase phase_;
    std::set<uint32_t> members_;
    Clock::time_point last_level_event_, last_speaking_sent_;
    bool speaking_sent_ = false;
    bool in_spurt_ = false;                 // a packet of the current talk spurt went out
    std::optional<uint32_t> spurt_member_;  // whose spurt's first frame is yet to be written
    bool muted_ = true;
    uint64_t generation_ = 0;
    bool low_data_ = false;
    std::shared_ptr<LoopWake> wake_ = std::make_shared<LoopWake>();
    // Room the loop works in, taken once: a running call allocates nothing.
    std::vector<float> frame_ = std::vector<float>(kVoiceFrame);
    std::vector<float> encoded_from_ = std::vector<float>(2 * kVoiceFrame);
};

std::expected<void, std::string> Engine::open_output(const std::string& choice, Speaker& out, bool outer) {
    auto name = find_output_device(*backend_, choice);
    std::string err;
    if (!name) {
        err = name.error();
    } else if (auto s = open_speaker(*backend_, *name)) {
        out = std::move(*s);
        // The refill timer of this thread may come late on a busy machine; the sound server's
        // request wakes the loop too, so the queue is topped up before it runs dry.
        out.wake_on_request([wake = wake_] { wake->notify(); });
        speaker_session_ = backend_->server_session();
        return {};
    } else {
        err = "Не удалось открыть устройство вывода: " + audio_error_text(s.error());
    }
    return std::unexpected(outer ? "Не удалось открыть звук: " + err : err);
}

void Engine::handle_output_change() {
    if (h_.controls->output_device_counter() == last_controls_counter_) return;
    auto [counter, choice] = h_.controls->output_device();
    if (counter == last_controls_counter_) return;
    if (choice != current_output_) {
        std::optional<Speaker> fresh;
        fresh.emplace(Speaker{});
        auto opened = open_output(choice, *fresh, false);
        if (opened) {
            if (h_.controls->output_device().first == counter) {
                speaker_ = std::move(fresh);
                speaker_lost_ = false;
                output_changes_seen_.reset();
                current_output_ = choice;
                echo_active_ = false;
            }
        } else if (h_.controls->set_engine_state(counter, current_output_)) {
            p_.events.send(SessionEvent{
                SessionEvent::OutputFallback{choice, current_output_, opened.error(), p_.voice_id}});
        }
    }
    last_controls_counter_ = counter;
}

void Engine::handle_suppressor() {
    const bool on = h_.controls->krisp.load();
    if (!on) {
        suppressor_.reset();
        pending_load_.reset();
        suppressor_refused_ = false;
        return;
    }
    if (pending_load_) {
        std::unique_lock lock(pending_load_->mutex);
        if (pending_load_->done) {
            auto result = std::move(pending_load_->result);
            lock.unlock();
            pending_load_.reset();
            if (result) {
                suppressor_ = std::move(*result);
            } else {
                suppressor_refused_ = true;
                notice("Шумодав: " + result.error() + " — голос идёт без шумоподавления");
            }
        }
        return;
    }
    if (suppressor_ || suppressor_refused_ || muted_) return;
    auto load = std::make_shared<SuppressorLoad>();
    auto files = p_.options.suppressor_files;
    try {
        std::thread([load, files] {
            auto f = files ? files() : default_noise_suppressor_files();
            auto r =
                f ? load_noise_suppressor(*f)
                  : std::expected<std::unique_ptr<NoiseSuppressor>, std::string>(std::unexpected(f.error()));
            std::lock_guard lock(load->mutex);
            load->result = std::move(r);
            load->done = true;
        }).detach();
        pending_load_ = std::move(load);
    } catch (const std::system_error& e) {
        suppressor_refused_ = true;
        notice(std::string("Шумодав: ") + e.what() + " — голос идёт без шумоподавления");
    }
}

void Engine::apply_participants() {
    while (auto list = p_.participants.try_recv()) {
        std::set<uint32_t> wanted;
        for (const auto& e : *list)
            if (e.id != p_.voice_id) wanted.insert(e.id);
        for (auto it = members_.begin(); it != members_.end();) {
            if (!wanted.contains(*it)) {
                mixer_.remove_participant(*it);
                it = members_.erase(it);
            } else {
                ++it;
            }
        }
        // Only members really added count; a failed add is tried again with the next list.
        for (uint32_t id : wanted) {
            if (members_.contains(id)) continue;
            if (auto added = mixer_.add_participant(id); added && *added) members_.insert(id);
        }
        for (const auto& e : *list) {
            if (e.id == p_.voice_id || !mixer_.contains(e.id)) continue;
            mixer_.set_volume(e.id, e.gain);
            mixer_.set_limiter(e.id, e.limit);
        }
    }
}

std::expected<void, std::string> Engine::capture() {
    while (mic_) {
        auto next = mic_->next_frame();
        if (std::holds_alternative<Microphone::NothingReady>(next)) return {};
        if (auto* code = std::get_if<uint32_t>(&next)) {
            mic_.reset();
            if (speaker_) speaker_->echo.has_next = false;
            echo_active_ = false;
            if (lost_with_server(mic_session_)) {
                mic_lost_ = true;
                return {};
            }
            if (h_.running->load() && !h_.muted->load() && h_.generation->load() == last_generation_) {
                p_.events.send(SessionEvent{SessionEvent::MicFailed{
                    "Ошибка микрофона: " + audio_error_text(*code), last_generation_, p_.voice_id}});
                mic_failed_ = true;
                mic_generation_ = last_generation_;
            }
            echo_active_ = false;
            return {};
        }
        const auto captured = std::get<std::span<const float>>(next);
        if (h_.generation->load() != last_generation_ || h_.muted->load()) return {};
        if (captured.size() != kVoiceFrame) {
            if (speaker_) speaker_->echo.has_next = false;
            echo_active_ = false;
            continue;
        }
        if (!h_.running->load()) continue;
        std::vector<float>& frame = frame_;
        std::copy(captured.begin(), captured.end(), frame.begin());
        const int64_t read_ns = SpurtTrace::now_ns();
        uint64_t backlog = 0;
        h_.counters->frames_captured.fetch_add(1, std::memory_order_relaxed);
        if (auto at = mic_->read_position(); at && at->samples >= mic_->total()) {
            backlog = at->samples - mic_->total();
            h_.counters->capture_backlog_samples.fetch_add(backlog, std::memory_order_relaxed);
            h_.counters->capture_backlog_frames.fetch_add(1, std::memory_order_relaxed);
        }
        if (h_.controls->echo.load() && speaker_) {
            auto ref = speaker_->echo.read_frame(*speaker_, *mic_);
            if (!ref) {
                echo_active_ = false;
            } else {
                if (!(echo_active_ && ref->continuous)) {
                    echo_.reset();
                    h_.counters->echo_resets.fetch_add(1, std::memory_order_relaxed);
                }
                const double in = frame_energy(frame);
                echo_.process(frame, ref->samples);
                echo_active_ = true;
                auto& c = *h_.counters;
                c.echo_frames.fetch_add(1, std::memory_order_relaxed);
                c.echo_energy_in.store(c.echo_energy_in.load(std::memory_order_relaxed) + in,
                                       std::memory_order_relaxed);
                const double out = frame_energy(frame);
                c.echo_energy_out.store(c.echo_energy_out.load(std::memory_order_relaxed) + out,
                                        std::memory_order_relaxed);
                if (echo_.blocks() >= kEchoSettledBlocks) {
                    c.echo_settled_in.store(c.echo_settled_in.load(std::memory_order_relaxed) + in,
                                            std::memory_order_relaxed);
                    c.echo_settled_out.store(c.echo_settled_out.load(std::memory_order_relaxed) + out,
                                             std::memory_order_relaxed);
                    if (out > c.echo_worst_out.load(std::memory_order_relaxed)) {
                        c.echo_worst_in.store(in, std::memory_order_relaxed);
                        c.echo_worst_out.store(out, std::memory_order_relaxed);
                    }
                }
            }
        } else {
            if (speaker_) speaker_->echo.has_next = false;
            echo_active_ = false;
        }
        // A suppressor still loading (or refused) lets the frame pass as it is.
        if (h_.controls->krisp.load() && suppressor_) {
            if (auto r = suppressor_->process(frame); !r) return std::unexpected(r.error());
        }
        if (h_.generation->load() != last_generation_ || h_.muted->load()) return {};
        const float rms = frame_rms(frame);
        const auto gated =
            gate_.process(frame, rms, h_.controls->threshold_db.load(), h_.controls->low_data.load());
        // The view reads the level from the handle.
        h_.set_level(rms);
        h_.speaking->store(gated.open);
        if (!gated.open) in_spurt_ = false;
        const auto now = Clock::now();
        if (gated.open && now - last_speaking_sent_ >= 250ms) {
            send_speaking(speaking_level(rms));
            last_speaking_sent_ = now;
            speaking_sent_ = true;
        } else if (!gated.open && speaking_sent_) {
            send_speaking(0.f);
            speaking_sent_ = false;
        }
        if (gated.frame) {
            std::vector<float>& out = encoded_from_;
            out.assign(gated.frame->begin(), gated.frame->end());
            if (h_.controls->agc.load()) agc_.process(out);
            OutgoingVoicePacket packet;
            const auto encode_start = Clock::now();
            auto size =
                encode_voice_frame(encoder_.get(), out, std::span(packet.bytes).subspan(kMediaHeaderSize));
            h_.counters->encode_ns.fetch_add(uint64_t((Clock::now() - encode_start).count()),
                                             std::memory_order_relaxed);
            h_.counters->encoded_frames.fetch_add(1, std::memory_order_relaxed);
            if (!size) return std::unexpected("Ошибка Opus: " + std::to_string(size.error()));
            if (!h_.muted->load() && h_.running->load() && h_.generation->load() == last_generation_) {
                write_media_header(packet.bytes, uint8_t(MediaKind::Voice), p_.voice_id, uint16_t(sequence_));
                packet.size = uint16_t(kMediaHeaderSize + *size);
                packet.generation = last_generation_;
                if (!std::exchange(in_spurt_, true)) note_spurt_sent(uint16_t(sequence_), read_ns, backlog);
                const bool sent = p_.outgoing.send(std::move(packet));
                (sent ? h_.counters->packets_sent : h_.counters->packets_dropped)
                    .fetch_add(1, std::memory_order_relaxed);
                ++sequence_;
            }
        }
    }
    return {};
}

std::expected<void, std::string> Engine::playback() {
    if (!speaker_) return {};
    auto output_error = [&](uint32_t code) -> std::expected<void, std::string> {
        if (!lost_with_server(speaker_session_)) {
            // The server kills a stream it has no device left to move to: the call waits for an
            // output as one joined without any does.
            if (!await_outputs()) return std::unexpected("Ошибка вывода: " + audio_error_text(code));
            notice(kNoOutputDevice, "voice_error_playback");
        }
        speaker_.reset();
        echo_active_ = false;
        speaker_lost_ = true;
        return {};
    };
    auto queued = speaker_->queued_buffers();
    if (!queued) return output_error(queued.error());
    // In samples where the stream tells them, else in whole frames.
    // What the sink already took plays in turn but keeps nothing from running dry: the depth counts
    // only what the stream still holds.
    const auto queued_samples = speaker_->queued_samples();
    const auto guarding = speaker_->guarding_samples(queued_samples);
    // A spurt begins over queued silence: its first frame goes where a refill at the usual level
    // would have put it, as far after the packet as the refills come, and the silence after that
    // point is dropped unplayed.
    size_t back = 0;
    if (guarding && speaker_->writes_over() && !mixer_.idle()) {
        const size_t keep = depth_.refill_level() + kSpurtLeadSamples;
        if (*guarding > keep) back = std::min(*guarding - keep, speaker_->silence_tail());
    }
    if (!back && (guarding ? *guarding > queue_level() : *queued >= depth_.frames())) return {};
    const bool ran_dry = speaker_->ran_dry(*queued);
    // The echo reference is already realigned: by the speaker when the underflow was first noticed,
    // or by the next write when the queue ran empty. Doing it here again would reset the canceller
    // a second time for the same dry run.
    if (ran_dry) h_.counters->speaker_underruns.fetch_add(1, std::memory_order_relaxed);
    depth_.refill(ran_dry);
    size_t count = *queued, written = 0, written_samples = 0;
    const size_t taken_back = back;
    const size_t ahead = queued_samples.value_or(0) - std::min(queued_samples.value_or(0), back);
    const auto due = [&] {
        if (back) return true;
        return guarding ? *guarding - taken_back + written_samples <= queue_level() : count < depth_.frames();
    };
    while (due()) {
        const auto mix_start = Clock::now();
        const bool silent = mixer_.idle();
        const auto& frame = mixer_.mix_frame();
        h_.counters->mix_ns.fetch_add(uint64_t((Clock::now() - mix_start).count()),
                                      std::memory_order_relaxed);
        // Nobody speaks: the silence may move the refills to where the next spurt's packets come,
        // unless the spurt is to be written over it.
        const bool over = speaker_->writes_over();
        const size_t length = silent && !over ? phase_.silence_samples() : kVoiceFrame;
        auto w = !silent                         ? speaker_->write_frame_over(std::exchange(back, 0), frame)
                 : over || length != kVoiceFrame ? speaker_->write_silence(length)
                                                 : speaker_->write_frame(frame);
        if (!w) return output_error(w.error());
        if (!*w) break;
        if (!silent) phase_.played(SpurtTrace::now_ns());
        if (std::any_of(frame.begin(), frame.end(), [](float v) { return std::fabs(v) >= 1.f; }))
            h_.counters->full_scale_frames.fetch_add(1, std::memory_order_relaxed);
        if (spurt_member_) note_spurt_written(ahead + written_samples);
        if (!silent) {
            h_.counters->playback_ahead_samples.fetch_add(ahead + written_samples, std::memory_order_relaxed);
            h_.counters->playback_frames.fetch_add(1, std::memory_order_relaxed);
        }
        ++count;
        ++written;
        written_samples += length;
    }
    h_.counters->mixed_frames.fetch_add(written, std::memory_order_relaxed);
    depth_.played(written);
    h_.counters->frames_played.fetch_add(written, std::memory_order_relaxed);
    if (auto u = speaker_->underflows()) h_.counters->device_underflows.store(*u, std::memory_order_relaxed);
    h_.counters->concealed_frames.store(mixer_.concealed_frames(), std::memory_order_relaxed);
    h_.counters->member_restarts.store(mixer_.restarts(), std::memory_order_relaxed);
    h_.counters->jitter_ahead_samples.store(mixer_.ahead_samples(), std::memory_order_relaxed);
    h_.counters->jitter_packets.store(mixer_.ahead_packets(), std::memory_order_relaxed);
    return {};
}

bool Engine::reopen_due(Clock::time_point& next) {
    if (backend_->server_session() == 0) return false;
    const auto now = Clock::now();
    if (now < next) return false;
    next = now + kReopenEvery;
    return true;
}

void Engine::follow_server() {
    const uint64_t session = backend_->server_session();
    const auto now = Clock::now();
    if (session != seen_session_) {
        seen_session_ = session;
        if (session == 0) {
            server_away_at_ = now;
            next_reach_ = now + kReopenEvery;
        } else {
            server_back_at_ = now;
            server_away_at_.reset();
            told_away_ = false;
        }
    }
    // The call waits for the server: it is looked for as often as the devices are, not at the
    // back-off's turns, which grow to seconds.
    if (server_away_at_ && now >= next_reach_) {
        next_reach_ = now + kReopenEvery;
        backend_->reach_soon();
    }
    if (server_away_at_ && !told_away_ && now - *server_away_at_ >= kServerAwayNotice) {
        told_away_ = true;
        notice(kNoSoundDevice, "voice_error_playback");
    }
}

std::expected<void, std::string> Engine::reopen_output() {
    if (output_changes_seen_ && *output_changes_seen_ == backend_->device_changes()) return {};
    if (!reopen_due(next_speaker_reopen_)) return {};
    Speaker fresh;
    auto opened = open_output(current_output_, fresh, false);
    if (opened) {
        speaker_.emplace(std::move(fresh));
        speaker_lost_ = false;
        output_changes_seen_.reset();
        return {};
    }
    // The server may be back before its devices are: the chosen one is waited for a while.
    if (devices_awaited()) return {};
    // As when there was none at the start.
    const bool told = output_changes_seen_.has_value();
    if (await_outputs()) {
        if (!told) notice(kNoOutputDevice, "voice_error_playback");
        return {};
    }
    return std::unexpected("Не удалось открыть звук: " + opened.error());
}

// Until the next thing is due: a whole captured frame, or the played queue one frame short. A
// packet or a list arriving meanwhile ends the wait at once; mute and device changes are seen
// within the longest wait.
std::chrono::microseconds Engine::idle_wait() {
    using std::chrono::microseconds;
    const auto until = [](size_t samples) { return microseconds(samples * 1'000'000 / kAudioRate + 500); };
    microseconds wait = kLongestWait;
    if (mic_)
        if (auto a = mic_->available_samples())
            wait = std::min(wait, *a >= kVoiceFrame ? microseconds(0) : until(kVoiceFrame - *a));
    if (speaker_) {
        const size_t refill = queue_level();
        if (auto q = speaker_->guarding_samples())
            wait = std::min(wait, *q <= refill ? microseconds(0) : until(*q - refill));
    }
    return std::max<microseconds>(wait, 1ms);
}

std::expected<void, std::string> Engine::run() {
    // Best effort: a normal user may not raise its priority. Late by a few milliseconds, the
    // loudspeaker runs dry: on a busy machine an ordinary thread waits that long for a core.
    note_raise("voice", raise_to_realtime());
    auto backend = p_.options.backend ? p_.options.backend : audio_backend();
    backend_ = backend.get();
    seen_session_ = backend_->server_session();
    if (seen_session_ == 0) server_away_at_ = Clock::now();
    auto [counter, choice] = h_.controls->output_device();
    speaker_.emplace(Speaker{});
    if (auto r = open_output(choice, *speaker_, true); !r) {
        speaker_.reset();
        if (backend_->server_session() == 0) {
            // No sound server yet: its devices are opened once it is there.
            speaker_lost_ = true;
        } else {
            // No output device at all: the call goes on without one. Without a microphone either,
            // the microphone's failure tells both at once.
            if (!await_outputs()) return std::unexpected(r.error());
            if (!backend_->inputs().empty()) notice(kNoOutputDevice, "voice_error_playback");
        }
    }
    current_output_ = choice;
    last_controls_counter_ = counter;
    last_level_event_ = last_speaking_sent_ = Clock::now() - 1s;
    bitrate_ = voice_bitrate(h_.controls->bitrate.load(), h_.controls->low_data.load());
    agc_was_on_ = h_.controls->agc.load();
    auto enc = make_opus_encoder(1, kOpusVoip, bitrate_);
    if (!enc) return std::unexpected("Opus: " + opus_error_text(enc.error()));
    encoder_ = std::move(*enc);
    p_.incoming.set_waker([wake = wake_] { wake->notify(); });
    p_.participants.set_waker([wake = wake_] { wake->notify(); });

    auto last_turn = Clock::now();
    for (;;) {
        if (!h_.running->load()) return {};
        {
            const auto now = Clock::now();
            const auto gap =
                uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - last_turn).count());
            last_turn = now;
            if (gap > h_.counters->longest_turn_gap_us.load(std::memory_order_relaxed))
                h_.counters->longest_turn_gap_us.store(gap, std::memory_order_relaxed);
        }
        // A thread handed back to the ordinary class by a long stall goes real-time again.
        (void)keep_realtime();
        follow_server();
        handle_output_change();
        muted_ = h_.muted->load();
        handle_suppressor();
        const bool agc_on = h_.controls->agc.load();
        if (agc_on != agc_was_on_) agc_ = AutoGain{};
        agc_was_on_ = agc_on;
        muted_ = h_.muted->load();
        generation_ = h_.generation->load();
        low_data_ = h_.controls->low_data.load();
        if (const int32_t b = voice_bitrate(h_.controls->bitrate.load(), low_data_); b != bitrate_) {
            if (int r = set_opus_bitrate(encoder_.get(), b); r != 0)
                return std::unexpected("Opus: " + std::to_string(r));
            bitrate_ = b;
        }
        const bool gen_changed = generation_ != last_generation_;
        if (muted_ || gen_changed) {
            echo_active_ = false;
            if (speaker_) speaker_->echo.has_next = false;
            gate_.clear();
            in_spurt_ = false;
            h_.set_level(0.f);
            h_.speaking->store(false);
            if (muted_ || (gen_changed && mic_)) mic_.reset();
            if (speaking_sent_) {
                send_speaking(0.f);
                speaking_sent_ = false;
            }
        }
        const bool mic_waits_for_server = mic_lost_ && !reopen_due(next_mic_reopen_);
        if (!muted_ && !mic_ && !(mic_failed_ && mic_generation_ == generation_) && !mic_waits_for_server) {
            std::string choice_copy;
            {
                std::lock_guard lock(h_.input_device->mutex);
                choice_copy = h_.input_device->id;
            }
            if (h_.running->load() && !h_.muted->load() && h_.generation->load() == generation_) {
                auto opened = open_microphone(*backend_, choice_copy);
                if (!h_.running->load() || h_.muted->load() || h_.generation->load() != generation_) {
                    last_generation_ = generation_;
                } else {
                    if (opened) {
                        mic_ = std::move(*opened);
                        // A frame goes out as soon as its last sample is in, not at the next turn.
                        mic_->wake_on_frame([wake = wake_] { wake->notify(); });
                        mic_session_ = backend_->server_session();
                        mic_failed_ = false;
                        mic_lost_ = false;
                    } else if (backend_->server_session() == 0 || devices_awaited()) {
                        // No server, or back before its devices (lost with it, or opened after an
                        // unmute meanwhile): looked for again at the next try.
                        mic_lost_ = true;
                    } else {
                        mic_lost_ = false;
                        mic_failed_ = true;
                        // No microphone at all: the call goes on listen-only, and the user is told why.
                        std::string text = backend_->inputs().empty()
                                               ? (speaker_ ? kNoMicrophone : kNoSoundDevice)
                                               : "Не удалось открыть микрофон: " + opened.error();
                        p_.events.send(
                            SessionEvent{SessionEvent::MicFailed{std::move(text), generation_, p_.voice_id}});
                    }
                    mic_generation_ = generation_;
                    last_generation_ = generation_;
                }
            }
        } else if (!muted_) {
            last_generation_ = generation_;
        }
        apply_participants();
        const uint64_t now_ms = steady_ms();
        for (int i = 0; i < int(kVoiceIncomingLimit); ++i) {
            auto pkt = p_.incoming.try_recv();
            if (!pkt) break;
            const auto head = read_media_header(*pkt);
            const ParticipantBuffer* member = head ? mixer_.find(head->id) : nullptr;
            const bool begins = member && !member->started && member->samples.empty();
            const auto pushed = mixer_.push_packet(*pkt, now_ms);
            if (pushed && *pushed) phase_.arrived(SpurtTrace::now_ns());
            if (begins && pushed && *pushed) note_spurt_arrived(head->id, head->seq);
        }
        if (mic_) {
            if (auto r = capture(); !r) return r;
        }
        if (!speaker_ && speaker_lost_)
            if (auto r = reopen_output(); !r) return r;
        if (auto r = playback(); !r) return r;
        wake_->wait(idle_wait());
    }
}

void voice_thread_main(std::shared_ptr<EngineParts> parts) {
    std::expected<void, std::string> result;
    try {
        Engine engine(*parts);
        result = engine.run();
    } catch (...) {
        result = std::unexpected(std::string("Аудиопоток аварийно завершился"));
    }
    if (!result) {
        if (parts->handle.running->exchange(false))
            parts->events.send(SessionEvent{SessionEvent::VoiceFailed{result.error(), parts->voice_id}});
    }
}

}  // namespace

float speaking_level(float rms) {
    return std::min(std::max(rms, 0.008f) * 4.f, 1.f);
}

std::expected<VoiceEngineHandle, std::string> start_voice_engine(const VoiceLink& link, uint32_t voice_id,
                                                                 SessionEventSender events,
                                                                 const MediaSettings& settings,
                                                                 const std::string& input_choice,
                                                                 VoiceEngineOptions options) {
    auto [in_tx, in_rx] = PacketQueue<MediaBytes>::create(kVoiceIncomingLimit);
    auto [out_tx, out_rx] = PacketQueue<OutgoingVoicePacket>::create(kVoiceOutgoingLimit);
    auto [part_tx, part_rx] = PacketQueue<ParticipantList>::create();
    VoiceEngineHandle h;
    h.controls = std::make_shared<VoiceControls>(settings);
    h.running->store(true);
    h.muted->store(true);
    h.generation->store(1);
    h.input_device->id = input_choice;
    h.packets_in = in_tx;
    h.packets_out = out_rx;
    link.set_voice(voice_port(h.for_connection()));
    h.participants = part_tx;

    auto parts = std::make_shared<EngineParts>();
    parts->handle = h.for_connection();
    parts->incoming = in_rx;
    parts->participants = part_rx;
    parts->outgoing = out_tx;
    parts->link = link;
    parts->events = events;
    parts->voice_id = voice_id;
    parts->options = std::move(options);
    try {
        std::thread t([parts] {
            pthread_setname_np(pthread_self(), "tamvex-voice");
            voice_thread_main(parts);
        });
        t.detach();
    } catch (const std::system_error& e) {
        h.running->store(false);
        link.set_voice(nullptr);
        return std::unexpected(std::string(e.what()));
    }
    return h;
}

}  // namespace tamvex
