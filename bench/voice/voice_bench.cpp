// Voice engine figures: per-frame cost of the canceller, the gate and encoder and the mixer with ten
// speakers; echo return loss enhancement on a synthetic scene; mouth-to-ear delay between two engines
// through the local test server on the loopback back end, and through a private PulseAudio daemon
// beside what the machine did to the call's cores meanwhile (late wake-ups of a real-time sleeper on
// each, the host's stolen time); CPU of a connected, silent session; noise reduction of the
// suppressor library built beside the client on speech in a fan's and a street's noise.
#include <sys/stat.h>

#include "client/voice/private_pulse.h"
#include "client/voice/voice_scene.h"
#include "media_packet/media_packet.h"
#include "platform/audio_backend/pulse_audio.h"
#include "platform/thread_priority/thread_priority.h"
#include "program_paths.h"
#include "voice/echo_canceller.h"
#include "voice/gate.h"
#include "voice/mixer.h"
#include "voice/noise_suppressor.h"
#include "voice/opus_codec.h"

#include <benchmark/benchmark.h>
#include "voice/opus_lib.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#ifdef TAMVEX_HAVE_SPEEXDSP
#include <speex/speex_preprocess.h>
#endif

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace tamvex {
namespace {

using namespace std::chrono_literals;

using testing::noise;

std::vector<float> room_echo(const std::vector<float>& far) {
    return testing::echo_of(far, 300);
}

void BM_EchoCancellerFrame(benchmark::State& state) {
    EchoCanceller ec;
    auto far = noise(48000 * 4, 0.1f, 1);
    auto mic = room_echo(far);
    size_t off = 0;
    std::vector<float> frame(960);
    for (auto _ : state) {
        if (off + 960 > far.size()) off = 0;
        std::copy_n(mic.begin() + long(off), 960, frame.begin());
        ec.process(frame, std::span<const float>(far).subspan(off, 960));
        benchmark::DoNotOptimize(frame.data());
        off += 960;
    }
}
BENCHMARK(BM_EchoCancellerFrame)->Unit(benchmark::kMicrosecond);

void BM_GateAndEncoderFrame(benchmark::State& state) {
    VoiceGate gate;
    AutoGain agc;
    auto enc = make_opus_encoder(1, kOpusVoip, 32000);
    auto speech = testing::speech_like(0, 48000 * 2);
    size_t off = 0;
    for (auto _ : state) {
        if (off + 960 > speech.size()) off = 0;
        std::vector<float> f(speech.begin() + long(off), speech.begin() + long(off + 960));
        const float rms = frame_rms(f);
        auto g = gate.process(std::move(f), rms, -50, false);
        if (g.frame) {
            std::vector<float> out(g.frame->begin(), g.frame->end());
            agc.process(out);
            benchmark::DoNotOptimize(encode_voice_frame(enc->get(), out));
        }
        off += 960;
    }
}
BENCHMARK(BM_GateAndEncoderFrame)->Unit(benchmark::kMicrosecond);

// Ten speakers at once: decoding their packets and mixing one frame.
void BM_MixerTenSpeakersFrame(benchmark::State& state) {
    VoiceMixer mixer;
    auto enc = make_opus_encoder(1, kOpusVoip, 32000);
    auto speech = testing::speech_like(0, 48000);
    std::vector<std::vector<uint8_t>> packets;
    for (size_t off = 0; off + 960 <= speech.size(); off += 960)
        packets.push_back(*encode_voice_frame(enc->get(), std::span<const float>(speech).subspan(off, 960)));
    for (uint32_t id = 1; id <= 10; ++id) mixer.add_participant(id);
    uint16_t seq = 0;
    uint64_t now = 0;
    for (auto _ : state) {
        for (uint32_t id = 1; id <= 10; ++id)
            mixer.push_packet(make_media_packet(MediaKind::Voice, id, seq, packets[seq % packets.size()]),
                              now);
        ++seq;
        now += 20;
        benchmark::DoNotOptimize(mixer.mix_frame());
    }
}
BENCHMARK(BM_MixerTenSpeakersFrame)->Unit(benchmark::kMicrosecond);

double erle_db(const std::vector<float>& mic, const std::vector<float>& out, double from_s) {
    const size_t from = size_t(from_s * 48000), n = 48000;
    double em = 0, eo = 0;
    for (size_t i = from; i < from + n; ++i) em += double(mic[i]) * mic[i], eo += double(out[i]) * out[i];
    return 10 * std::log10(em / std::max(eo, 1e-20));
}

// ERLE over [from_s, to_s) of a scene at `rate`.
double erle_between(const std::vector<float>& mic, const std::vector<float>& out, double from_s, double to_s,
                    double rate) {
    double em = 0, eo = 0;
    for (size_t i = size_t(from_s * rate); i < size_t(to_s * rate) && i < mic.size(); ++i)
        em += double(mic[i]) * mic[i], eo += double(out[i]) * out[i];
    return 10 * std::log10(em / std::max(eo, 1e-20));
}

// 48 kHz to 16 kHz: a windowed-sinc low-pass at 7 kHz, then every third sample.
std::vector<float> to_16k(const std::vector<float>& v) {
    constexpr int taps = 95, mid = taps / 2;
    std::vector<double> h(taps);
    double sum = 0;
    for (int k = 0; k < taps; ++k) {
        const double x = k - mid, fc = 7000.0 / 48000;
        const double sinc = x == 0 ? 2 * fc : std::sin(2 * M_PI * fc * x) / (M_PI * x);
        h[k] = sinc * (0.54 - 0.46 * std::cos(2 * M_PI * k / (taps - 1)));
        sum += h[k];
    }
    std::vector<float> out(v.size() / 3);
    for (size_t n = 0; n < out.size(); ++n) {
        double acc = 0;
        for (int k = 0; k < taps; ++k) {
            const long i = long(3 * n) + k - mid;
            if (i >= 0 && i < long(v.size())) acc += h[size_t(k)] / sum * v[size_t(i)];
        }
        out[n] = float(acc);
    }
    return out;
}

// The speech-like scene (telephone band with pauses, heard through the room after 300 samples):
// ours at 48 kHz and WebRTC's at 16 kHz, where its linear canceller covers the
// whole band (at 32 and 48 kHz it filters only up to 8 kHz and merely suppresses above). The
// scene has nothing above 8 kHz, so the two rates see the same echo.
void report_speech_scene() {
    const size_t total = 48000 * 10;
    const auto far = testing::speech_band(total, 7);
    const auto mic = room_echo(far);
    auto out = mic;
    EchoCanceller ec;
    for (size_t off = 0; off + 960 <= total; off += 960)
        ec.process(std::span(out).subspan(off, 960), std::span<const float>(far).subspan(off, 960));
    std::printf(
        "speech-like scene, ours at 48 kHz: ERLE 3-10 s %.1f dB (1-2 s %.1f, 3-4 s %.1f, 6-7 s %.1f)\n",
        erle_between(mic, out, 3, 10, 48000), erle_between(mic, out, 1, 2, 48000),
        erle_between(mic, out, 3, 4, 48000), erle_between(mic, out, 6, 7, 48000));
    const auto far16 = to_16k(far), mic16 = to_16k(mic);
    const auto ours16 = to_16k(out);
    std::printf("speech-like scene, ours at 48 kHz measured in the 16 kHz band: ERLE 3-10 s %.1f dB\n",
                erle_between(mic16, ours16, 3, 10, 16000));
    // Its plain setting, and with the longer filter and its own delay estimate switched on.
    for (const bool extended : {false, true}) {
        webrtc::Config config;
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(extended));
        config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(extended));
        std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
        apm->echo_cancellation()->enable_drift_compensation(false);
        apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
        apm->echo_cancellation()->Enable(true);
        const webrtc::StreamConfig mono(16000, 1);
        auto theirs = mic16;
        std::vector<float> far_chunk(160), scratch(160);
        int failures = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t off = 0; off + 160 <= theirs.size(); off += 160) {
            std::copy_n(far16.begin() + long(off), 160, far_chunk.begin());
            const float* rev_in[] = {far_chunk.data()};
            float* rev_out[] = {scratch.data()};
            failures += apm->ProcessReverseStream(rev_in, mono, mono, rev_out) != 0;
            apm->set_stream_delay_ms(6);  // the room's 300 samples
            float* near[] = {theirs.data() + off};
            failures += apm->ProcessStream(near, mono, mono, near) != 0;
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
            double(theirs.size() / 320);
        if (failures) std::printf("WebRTC audio processing: %d calls failed\n", failures);
        std::printf(
            "speech-like scene, WebRTC audio processing at 16 kHz%s: ERLE 3-10 s %.1f dB (1-2 s %.1f, 3-4 s "
            "%.1f, 6-7 s %.1f), %.3f ms per 20 ms\n",
            extended ? " (extended filter, own delay estimate)" : "",
            erle_between(mic16, theirs, 3, 10, 16000), erle_between(mic16, theirs, 1, 2, 16000),
            erle_between(mic16, theirs, 3, 4, 16000), erle_between(mic16, theirs, 6, 7, 16000), ms);
    }
}

// Our canceller and the WebRTC audio processing module on
// the same echo scene: echo return loss enhancement over three windows and the cost per 20 ms frame.
void report_erle() {
    const size_t total = 48000 * 8;
    auto far = noise(total, 0.1f, 2);
    auto mic = room_echo(far);
    auto out = mic;
    EchoCanceller ec;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t off = 0; off + 960 <= total; off += 960)
        ec.process(std::span(out).subspan(off, 960), std::span<const float>(far).subspan(off, 960));
    const double ours_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
        double(total / 960);
    for (double from_s : {1.0, 3.0, 6.0})
        std::printf("ERLE %.0f-%.0f s: %.1f dB\n", from_s, from_s + 1, erle_db(mic, out, from_s));
    std::printf("echo canceller on the scene: %.3f ms per 20 ms frame\n", ours_ms);
    report_speech_scene();
}

double thread_cpu_seconds(const char* name) {
    double total = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    while (auto* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string c;
        std::getline(comm, c);
        if (c != name) continue;
        std::ifstream stat(base + "/stat");
        std::string s((std::istreambuf_iterator<char>(stat)), {});
        const auto close = s.rfind(')');
        std::istringstream rest(s.substr(close + 2));
        std::string field;
        std::vector<std::string> f;
        while (rest >> field) f.push_back(field);
        if (f.size() > 12)
            total += double(std::stoull(f[11]) + std::stoull(f[12])) / double(sysconf(_SC_CLK_TCK));
    }
    closedir(d);
    return total;
}

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Bursts of tone every 600 ms; the delay is the time from each burst's start to its start in B's output.
void report_delay_and_cpu() {
    const auto clock = steady_sample_clock();
    const size_t start = size_t(clock()) + 48000;
    const size_t bursts = 40, period = 28800, burst = 4800;
    std::vector<float> said(start + bursts * period, 0.f);
    std::vector<size_t> onsets;
    for (size_t b = 0; b < bursts; ++b) {
        const size_t at = start + b * period;
        onsets.push_back(at);
        for (size_t i = 0; i < burst; ++i)
            said[at + i] = float(0.3 * std::sin(2 * M_PI * 440 * double(i) / 48000));
    }
    auto b_backend = make_loopback_backend(clock, 0.f, 0, {}, true);
    testing::VoiceScene scene;
    scene.a.backend = make_loopback_backend(clock, 0.f, 0, said);
    scene.b.backend = b_backend;
    if (!scene.join()) {
        std::printf("mouth-to-ear: the test server did not answer\n");
        return;
    }
    MediaSettings settings;
    settings.krisp = false;
    if (!scene.start(scene.b, settings)) return;
    auto a = scene.start(scene.a, settings);
    if (!a) return;
    a->flush(false);
    while (clock() < said.size() + 48000) std::this_thread::sleep_for(50ms);
    auto heard = b_backend->room()->played();
    std::vector<double> delays;
    for (size_t at : onsets) {
        for (size_t i = at; i + 48 < heard.size() && i < at + period; ++i) {
            if (std::fabs(heard[i]) > 0.05f) {
                delays.push_back(double(i - at) / 48.0);
                break;
            }
        }
    }
    std::sort(delays.begin(), delays.end());
    if (delays.empty()) {
        std::printf("mouth-to-ear: nothing heard\n");
    } else {
        std::printf(
            "mouth-to-ear over the test server (loopback back end), %zu bursts: p50 %.1f ms, p95 %.1f ms\n",
            delays.size(), delays[delays.size() / 2],
            delays[std::min(delays.size() - 1, delays.size() * 95 / 100)]);
    }
    // Silent and connected: A unmuted with nothing to say, B listening.
    a->flush(false);
    std::this_thread::sleep_for(500ms);
    const double v0 = thread_cpu_seconds("tamvex-voice"), p0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double v = thread_cpu_seconds("tamvex-voice") - v0, p = process_cpu_seconds() - p0;
    std::printf(
        "silent session CPU: %.2f %% of a core per engine thread (two engines: %.2f %%); whole process "
        "with the test server and both connections: %.2f %%\n",
        100 * v / secs / 2, 100 * v / secs, 100 * p / secs);
}

// The suppressor library beside the client, through the client's binding (its high-pass filter
// included), and, when the benchmark was built with it, Speex's preprocessor at its strongest
// setting: noise reduction in the pauses and the loss in the phrases after 4 s of learning, and the
// cost per 20 ms frame.
void report_noise_suppression() {
    auto files = default_noise_suppressor_files();
    if (!files) return (void)std::printf("noise suppression: %s\n", files.error().c_str());
    files->folder = std::filesystem::path(TAMVEX_DFN_LIBRARY).parent_path();
    const size_t n = 48000 * 30;
    const auto speech = testing::voiced_speech(n, 1);
    const std::pair<const char*, std::vector<float>> scenes[] = {{"fan", testing::fan_noise(n)},
                                                                 {"street", testing::street_noise(n)}};
    for (const auto& [name, noise] : scenes) {
        std::vector<float> in(n);
        for (size_t i = 0; i < n; ++i) in[i] = speech[i] + noise[i];
        const auto run = [&](const char* who, auto&& frame) {
            auto out = in;
            const auto t0 = std::chrono::steady_clock::now();
            for (size_t at = 0; at + 960 <= n; at += 960) frame(std::span(out).subspan(at, 960));
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
                double(n / 960);
            const auto f = testing::suppression_figures(in, out, 4 * 48000);
            std::printf(
                "noise-suppression-%s-db (%s): %.1f, speech %.1f dB quieter, %.3f ms per 20 ms frame\n", name,
                who, f.noise_reduction_db, f.speech_loss_db, ms);
        };
        auto ns = load_noise_suppressor(*files);
        if (!ns) return (void)std::printf("noise suppression: %s\n", ns.error().c_str());
        bool failed = false;
        run("library beside the client", [&](std::span<float> f) { failed |= !(*ns)->process(f); });
        if (failed) std::printf("  (the library failed frames)\n");
#ifdef TAMVEX_HAVE_SPEEXDSP
        SpeexPreprocessState* st = speex_preprocess_state_init(480, 48000);
        int on = 1, off = 0, most = -45;
        speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
        speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
        speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &most);
        std::array<spx_int16_t, 480> hop{};
        run("Speex preprocessor, -45 dB", [&](std::span<float> f) {
            for (size_t half = 0; half < 2; ++half) {
                for (size_t i = 0; i < 480; ++i)
                    hop[i] = spx_int16_t(std::clamp(f[half * 480 + i] * 32768.f, -32768.f, 32767.f));
                speex_preprocess_run(st, hop.data());
                for (size_t i = 0; i < 480; ++i) f[half * 480 + i] = float(hop[i]) / 32768.f;
            }
        });
        speex_preprocess_state_destroy(st);
#endif
    }
#ifndef TAMVEX_HAVE_SPEEXDSP
    std::printf("Speex side by side: skipped, the benchmark was built without libspeexdsp-dev\n");
#endif
}

const std::vector<std::string> kPulseScript = {
    "load-module module-null-sink sink_name=voice_out rate=48000",
    "load-module module-null-sink sink_name=room rate=48000",
    "load-module module-remap-source master=room.monitor source_name=voice_mic",
    "set-default-source voice_mic",
};

// The first packet of each talk spurt, as both engines stamped it (SpurtTrace), gathered while the
// call runs: each side keeps only its last few.
struct SpurtSent {
    uint64_t tag = 0;
    int64_t read = 0, queued = 0, taken = 0;
    uint32_t backlog = 0;
};
struct SpurtHeard {
    uint64_t tag = 0;
    int64_t arrived = 0, pushed = 0, written = 0;
    uint32_t ahead = 0, depth = 0, late = 0;
};
struct SpurtGatherer {
    const SpurtTrace& sender;
    const SpurtTrace& receiver;
    uint64_t sent_seen = 0, heard_seen = 0;
    std::vector<SpurtSent> sent;
    std::vector<SpurtHeard> heard;
    size_t lost = 0;

    void poll() {
        const int64_t now = SpurtTrace::now_ns();
        const uint64_t ns = sender.count.load(std::memory_order_acquire);
        for (; sent_seen < ns; ++sent_seen) {
            if (ns - sent_seen > SpurtTrace::kKept) {
                ++lost;
                continue;
            }
            const auto& k = sender.kept[sent_seen % SpurtTrace::kKept];
            // The connection stamps its taking later: waited for while this is the latest spurt.
            if (sent_seen + 1 == ns && now - k.read_ns.load() < 300'000'000) break;
            sent.push_back({k.tag.load(), k.read_ns.load(), k.queued_ns.load(), k.taken_ns.load(),
                            k.backlog_samples.load()});
        }
        const uint64_t nh = receiver.count.load(std::memory_order_acquire);
        for (; heard_seen < nh; ++heard_seen) {
            if (nh - heard_seen > SpurtTrace::kKept) {
                ++lost;
                continue;
            }
            const auto& k = receiver.kept[heard_seen % SpurtTrace::kKept];
            heard.push_back({k.tag.load(), k.arrived_ns.load(), k.pushed_ns.load(), k.written_ns.load(),
                             k.ahead_samples.load(), k.depth_samples.load(), k.late_frames.load()});
        }
    }
};

template <class T>
double percentile(std::vector<T> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, size_t(p * double(v.size())))]);
}

// B's loudspeaker plays A's speech-like voice into the room, and B's microphone hears the room: what
// B's canceller leaves of its own echo, measured by the engine itself.
void report_pulse_erle(const testing::PrivatePulse& pulse) {
    auto b_backend = make_pulse_backend("voice-bench-b", pulse.server());
    if (!b_backend)
        return (void)std::printf("engine-erle-pulse-db: no connection: %s\n", b_backend.error().c_str());
    const auto clock = steady_sample_clock();
    const size_t now = size_t(clock());
    auto said = testing::speech_band(now + 40 * 48000, 7);
    std::fill_n(said.begin(), now, 0.f);
    testing::VoiceScene scene;
    scene.a.backend = make_loopback_backend(clock, 0.f, 0, said);
    scene.b.backend = *b_backend;
    if (!scene.join()) return (void)std::printf("engine-erle-pulse-db: the test server did not answer\n");
    MediaSettings a_settings, b_settings;
    a_settings.krisp = b_settings.krisp = false;
    a_settings.echo = false;
    b_settings.output_device = "endpoint:room";
    auto b = scene.start(scene.b, b_settings);
    auto a = scene.start(scene.a, a_settings);
    if (!a || !b) return (void)std::printf("engine-erle-pulse-db: an engine did not start\n");
    a->flush(false);
    b->flush(false);
    const VoiceCounters& c = *b->counters;
    std::this_thread::sleep_for(6s);
    const double in0 = c.echo_energy_in, out0 = c.echo_energy_out, sin0 = c.echo_settled_in,
                 sout0 = c.echo_settled_out;
    const uint64_t resets0 = c.echo_resets, dry0 = c.speaker_underruns, frames0 = c.echo_frames;
    std::this_thread::sleep_for(20s);
    const auto db = [](double in, double out) { return 10 * std::log10(in / std::max(out, 1e-12)); };
    std::printf("engine-erle-pulse-db: %.1f\n", db(c.echo_energy_in - in0, c.echo_energy_out - out0));
    std::printf(
        "  (20 s after 6 s of learning, %llu frames through the canceller; where it had learnt the room "
        "for 2 s or more: %.1f dB; %llu resets, the loudspeaker ran dry %llu times)\n",
        (unsigned long long)(c.echo_frames - frames0),
        db(c.echo_settled_in - sin0, c.echo_settled_out - sout0),
        (unsigned long long)(c.echo_resets - resets0), (unsigned long long)(c.speaker_underruns - dry0));
}

bool g_spurt_rows = false;  // "--spurt-rows": every spurt's breakdown, not only the summary

// The delay of each burst's onset, step by step along its spurt's first packet. Where the onset
// falls within its frame cancels out (the frame waits for the rest of it, and the onset plays as far
// into the played frame), so each spurt's delay is the frame, the codec's look-ahead, the capture
// buffer, the steps stamped on the way, what was queued ahead at the loudspeaker, and a rest: the
// sound server's own latency on both sides.
void report_spurts(const SpurtGatherer& g, const std::vector<std::pair<size_t, double>>& onsets,
                   const std::vector<std::pair<size_t, int64_t>>& mic_read_at, double codec_ms) {
    constexpr size_t kParts = 9;
    static const char* const names[kParts] = {
        "capture buffer",      "frame + look-ahead", "encode and queue",
        "sender's connection", "socket and relay",   "receiver's engine",
        "jitter buffer",       "playback queue",     "sound server and rest"};
    struct Row {
        double delay;
        std::array<double, kParts> part;
        uint32_t depth, late;
    };
    std::vector<Row> rows;
    size_t unmatched = 0;
    for (const auto& [at, delay] : onsets) {
        auto r =
            std::lower_bound(mic_read_at.begin(), mic_read_at.end(), std::pair<size_t, int64_t>(at + 1, 0));
        if (r == mic_read_at.end()) {
            ++unmatched;
            continue;
        }
        const SpurtSent* best = nullptr;
        for (const auto& s : g.sent)
            if (!best || std::llabs(s.read - r->second) < std::llabs(best->read - r->second)) best = &s;
        const SpurtHeard* heard = nullptr;
        if (best && std::llabs(best->read - r->second) < 150'000'000)
            for (const auto& h : g.heard)
                if (h.tag == best->tag) heard = &h;
        if (!heard || !best->taken || !heard->arrived || !heard->written) {
            ++unmatched;
            continue;
        }
        const auto ms = [](int64_t from, int64_t to) { return double(to - from) / 1e6; };
        Row row{delay, {}, heard->depth, heard->late};
        row.part = {double(best->backlog) / 48.0,
                    20.0 + codec_ms,
                    ms(best->read, best->queued),
                    ms(best->queued, best->taken),
                    ms(best->taken, heard->arrived),
                    ms(heard->arrived, heard->pushed),
                    ms(heard->pushed, heard->written),
                    double(heard->ahead) / 48.0,
                    0};
        double known = 0;
        for (size_t i = 0; i + 1 < kParts; ++i) known += row.part[i];
        row.part[kParts - 1] = delay - known;
        rows.push_back(row);
    }
    if (rows.empty()) return (void)std::printf("  per spurt: none matched (%zu onsets)\n", onsets.size());
    std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.delay < y.delay; });
    const auto line = [&](const char* what, size_t from, size_t to) {
        std::array<double, kParts> sum{};
        double delay = 0, depth = 0, late = 0;
        for (size_t i = from; i < to; ++i) {
            for (size_t k = 0; k < kParts; ++k) sum[k] += rows[i].part[k];
            delay += rows[i].delay;
            depth += rows[i].depth;
            late += rows[i].late;
        }
        const double n = double(to - from);
        std::printf("  %s: %.1f ms =", what, delay / n);
        for (size_t k = 0; k < kParts; ++k) std::printf("%s %s %.1f", k ? "," : "", names[k], sum[k] / n);
        std::printf(" (loudspeaker refill level %.1f ms, late frames %.1f)\n", depth / n / 48.0, late / n);
    };
    std::printf("mouth-to-ear-pulse per spurt (ms; %zu of %zu onsets matched to their first packet):\n",
                rows.size(), onsets.size());
    line("mean of all", 0, rows.size());
    const size_t mid = rows.size() / 2;
    line("the median spurt", mid, mid + 1);
    line("the spurts around the median (p40-p60)", rows.size() * 2 / 5,
         std::max(rows.size() * 3 / 5, mid + 1));
    line("the slowest 5 %", std::min(rows.size() - 1, rows.size() * 95 / 100), rows.size());
    if (unmatched || g.lost)
        std::printf("  (%zu onsets unmatched, %zu stamps overwritten)\n", unmatched, g.lost);
    if (g_spurt_rows)
        for (const auto& r : rows) {
            std::printf("  spurt %.1f:", r.delay);
            for (size_t k = 0; k < kParts; ++k) std::printf(" %.1f", r.part[k]);
            std::printf(" refill %.0f late %u\n", r.depth / 48.0, r.late);
        }
}

// What the machine itself does to the call's threads: on each core the process may use, a thread
// of the voice loop's class sleeps a millisecond at a time and notes each wake-up that came late by
// more than 5 ms, with the host's count of the core's stolen time. A late wake-up here is a wait
// for the core that no part of the call caused, beside which its late packets and underflows are
// read.
class CoreStalls {
  public:
    struct Stall {
        int core;
        int64_t at_ns;  // when the late wake-up came, on the steady clock
        double late_ms;
    };

    CoreStalls() {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) return;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cores_.push_back(c);
        steal0_ = stolen_ms();
        for (const int c : cores_) threads_.emplace_back([this, c] { watch(c); });
    }
    ~CoreStalls() { stop(); }

    void stop() {
        if (stopped_.exchange(true)) return;
        for (auto& t : threads_) t.join();
        steal_ = stolen_ms() - steal0_;
    }
    const std::vector<int>& cores() const { return cores_; }
    std::vector<Stall> stalls() const {
        std::lock_guard lock(mutex_);
        return stalls_;
    }
    // The host's stolen time on the watched cores over the watch, in ms; negative when unknown.
    double stolen() const { return steal_; }

  private:
    void watch(int core) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        (void)raise_to_realtime();
        int64_t last = SpurtTrace::now_ns();
        while (!stopped_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const int64_t now = SpurtTrace::now_ns();
            const double late = double(now - last) / 1e6 - 1.0;
            last = now;
            if (late > 5.0) {
                std::lock_guard lock(mutex_);
                stalls_.push_back({core, now, late});
            }
        }
    }
    double stolen_ms() const {
        std::ifstream in("/proc/stat");
        double sum = 0;
        bool any = false;
        for (std::string line; std::getline(in, line);) {
            for (const int c : cores_) {
                const std::string name = "cpu" + std::to_string(c) + " ";
                if (!line.starts_with(name)) continue;
                std::istringstream f(line.substr(name.size()));
                unsigned long long v[8] = {};
                for (auto& x : v) f >> x;
                sum += double(v[7]) * 1000.0 / double(sysconf(_SC_CLK_TCK));
                any = true;
            }
        }
        return any ? sum : -1e9;
    }

    std::vector<int> cores_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopped_{false};
    mutable std::mutex mutex_;
    std::vector<Stall> stalls_;
    double steal0_ = 0, steal_ = -1;
};

// The stalls of the call's cores, and which of B's underflows came within 100 ms after one of
// 10 ms or more.
void report_core_stalls(CoreStalls& watch, double call_s, const std::vector<int64_t>& underflow_at) {
    watch.stop();
    const auto stalls = watch.stalls();
    std::string cores;
    for (const int c : watch.cores()) cores += (cores.empty() ? "" : ",") + std::to_string(c);
    size_t over10 = 0;
    double longest = 0;
    for (const auto& s : stalls) {
        over10 += s.late_ms >= 10.0;
        longest = std::max(longest, s.late_ms);
    }
    size_t after_stall = 0;
    for (const int64_t u : underflow_at)
        after_stall += std::any_of(stalls.begin(), stalls.end(), [&](const CoreStalls::Stall& s) {
            return s.late_ms >= 10.0 && u >= s.at_ns - 5'000'000 && u - s.at_ns <= 100'000'000;
        });
    std::printf(
        "  (the machine: a real-time sleeper on each of cores %s woke more than 5 ms late %zu times in "
        "%.0f s, %zu of them by 10 ms or more, the longest %.1f ms; the host counted %.0f ms of those "
        "cores stolen; %zu of B's %zu underflows came within 100 ms after a stall of 10 ms or more)\n",
        cores.c_str(), stalls.size(), call_s, over10, longest, std::max(0.0, watch.stolen()), after_stall,
        underflow_at.size());
}

// A mouth plays tone bursts into the room that A's microphone hears; the delay is from a burst's
// start at A's capture device to its start at B's playback device, both recorded through monitors
// of the private daemon (their recordings start together within one 10 ms fragment). Then the CPU
// of one silent session: B alone, unmuted in a silent room, nobody speaking.
void report_pulse_delay_and_cpu(const testing::PrivatePulse& pulse, size_t bursts) {
    auto a_backend = make_pulse_backend("voice-bench-a", pulse.server());
    auto b_backend = make_pulse_backend("voice-bench-b", pulse.server());
    auto room = make_pulse_backend("voice-bench-room", pulse.server());
    if (!a_backend || !b_backend || !room) return (void)std::printf("mouth-to-ear-pulse-ms: no connection\n");
    // The test server's relay runs in the real-time class, as the link's threads do in a call: the
    // real one is on a machine of its own, and the figure is the client's, not the stand-in's wait
    // for a core among the compilers.
    testing::VoiceScene scene(
        1, [] { note_raise("test server", raise_to_realtime({.priority = kLinkThreadPriority})); });
    scene.a.backend = *a_backend;
    scene.b.backend = *b_backend;
    if (!scene.join()) return (void)std::printf("mouth-to-ear-pulse-ms: the test server did not answer\n");
    MediaSettings a_settings, b_settings;
    a_settings.krisp = b_settings.krisp = false;
    b_settings.output_device = "endpoint:voice_out";
    if (!scene.start(scene.b, b_settings)) return;
    auto a = scene.start(scene.a, a_settings);
    if (!a) return;
    a->flush(false);
    {
        auto mouth = (*room)->open_playback("room");
        auto at_mic = (*room)->open_capture("voice_mic");
        auto ear = (*room)->open_capture("voice_out.monitor");
        if (!mouth || !at_mic || !ear) return (void)std::printf("mouth-to-ear-pulse-ms: no room streams\n");
        std::this_thread::sleep_for(2s);  // the engines settle
        const size_t period = 28800, burst = 4800;
        std::vector<int16_t> said(bursts * period + 48000, 0);
        for (size_t b = 0; b < bursts; ++b)
            for (size_t i = 0; i < burst; ++i)
                said[b * period + i] = int16_t(0.3 * 32767 * std::sin(2 * M_PI * 440 * double(i) / 48000));
        std::vector<int16_t> chunk(480);
        // What each recording skipped before its first sample: the two are set side by side by their
        // streams' clocks, not by their first samples, for each may leave up to a chunk unread here.
        // A stream's clock is read as the recording goes: a sink that ends an underflow re-renders
        // what it had taken, its monitor hears those milliseconds twice, and the ear's count runs
        // ahead of its clock by them (60 ms over five minutes with eight underflows).
        uint64_t mic_skipped = 0, ear_skipped = 0;
        while ((*at_mic)->read(chunk).value_or(false)) mic_skipped += chunk.size();
        while ((*ear)->read(chunk).value_or(false)) ear_skipped += chunk.size();
        const VoiceCounters& ca = *a->counters;
        const VoiceCounters& cb = *scene.b.engine->counters;
        const auto sums = [&] {
            return std::array<uint64_t, 12>{ca.capture_backlog_samples,
                                            ca.capture_backlog_frames,
                                            ca.encode_ns,
                                            ca.encoded_frames,
                                            cb.jitter_ahead_samples,
                                            cb.jitter_packets,
                                            cb.mix_ns,
                                            cb.mixed_frames,
                                            cb.playback_ahead_samples,
                                            cb.playback_frames,
                                            cb.speaker_underruns,
                                            cb.device_underflows};
        };
        const auto before = sums();
        // Fed a second ahead: a long call would not fit the stream's buffer at once.
        size_t fed = 0;
        const auto feed = [&] {
            while (fed < said.size() && (*mouth)->queued().value_or(SIZE_MAX) < 48000) {
                const size_t n = std::min<size_t>(24000, said.size() - fed);
                if (!(*mouth)->write(std::span<const int16_t>(said).subspan(fed, n))) break;
                fed += n;
            }
        };
        feed();
        std::vector<float> mic_rec, ear_rec;
        // (samples of the stream read so far, when its first sample would have passed at that count)
        std::vector<std::pair<uint64_t, double>> mic_clock, ear_clock;
        const auto first_sample_ns = [](CaptureStream& s) -> std::optional<double> {
            const auto p = s.position();
            if (!p) return std::nullopt;
            return double(p->at_ns) - double(p->samples) * 1e9 / kAudioRate;
        };
        const auto note_clock = [&](CaptureStream& s, std::vector<std::pair<uint64_t, double>>& clock,
                                    uint64_t read) {
            if (const auto origin = first_sample_ns(s)) clock.emplace_back(read, *origin);
        };
        // When each stretch of the microphone's recording was in: to find the spurt each onset began.
        std::vector<std::pair<size_t, int64_t>> mic_read_at;
        SpurtGatherer spurts{ca.spurts, cb.spurts};
        // When the sound server counted each of B's underflows (to within the loop's 5 ms), on the
        // steady clock: to set beside a scheduler trace taken with it (perf -k CLOCK_MONOTONIC).
        std::vector<int64_t> underflow_at;
        uint64_t underflows_seen = cb.device_underflows;
        CoreStalls core_stalls;
        const int64_t call_start_ns = SpurtTrace::now_ns();
        const auto until = std::chrono::steady_clock::now() + 20s + std::chrono::milliseconds(bursts * 600);
        while (ear_rec.size() < said.size() && std::chrono::steady_clock::now() < until) {
            feed();
            const size_t had = mic_rec.size();
            while ((*at_mic)->read(chunk).value_or(false))
                for (int16_t v : chunk) mic_rec.push_back(float(v) / 32768.f);
            if (mic_rec.size() != had) {
                mic_read_at.emplace_back(mic_rec.size(), SpurtTrace::now_ns());
                note_clock(**at_mic, mic_clock, mic_skipped + mic_rec.size());
            }
            const size_t heard = ear_rec.size();
            while ((*ear)->read(chunk).value_or(false))
                for (int16_t v : chunk) ear_rec.push_back(float(v) / 32768.f);
            if (ear_rec.size() != heard) note_clock(**ear, ear_clock, ear_skipped + ear_rec.size());
            spurts.poll();
            for (const uint64_t u = cb.device_underflows; underflows_seen < u; ++underflows_seen)
                underflow_at.push_back(SpurtTrace::now_ns());
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(400ms);
        spurts.poll();
        const auto onsets = [](const std::vector<float>& v, float threshold) {
            std::vector<size_t> at;
            size_t quiet = 0;
            for (size_t i = 0; i < v.size(); ++i) {
                if (std::fabs(v[i]) > threshold && quiet >= 9600) at.push_back(i);
                quiet = std::fabs(v[i]) > threshold ? 0 : quiet + 1;
            }
            return at;
        };
        const auto m = onsets(mic_rec, 0.05f), e = onsets(ear_rec, 0.02f);
        // A recorded sample's time on the steady clock, from the stream's least delayed delivery as
        // of the stretch that brought it (both are monitors of sinks on the same clock).
        const auto when = [](const std::vector<std::pair<uint64_t, double>>& clock, uint64_t at) {
            auto c = std::lower_bound(clock.begin(), clock.end(), std::pair<uint64_t, double>(at, -1e300));
            if (c == clock.end()) c = std::prev(clock.end());
            return c->second + double(at) * 1e9 / kAudioRate;
        };
        std::vector<double> delays;
        std::vector<std::pair<size_t, double>> onset_delays;  // the microphone's onset, its delay
        std::optional<double> first_shift;  // the first burst's delay against one by first samples
        size_t k = 0;
        for (size_t t : m) {
            if (mic_clock.empty() || ear_clock.empty()) break;
            const double said_ns = when(mic_clock, mic_skipped + t);
            while (k < e.size() && when(ear_clock, ear_skipped + e[k]) < said_ns) ++k;
            if (k == e.size()) break;
            const double ms = (when(ear_clock, ear_skipped + e[k]) - said_ns) / 1e6;
            if (ms >= 500) continue;
            if (!first_shift) first_shift = ms - (double(e[k]) - double(t)) / 48.0;
            delays.push_back(ms);
            onset_delays.emplace_back(t, ms);
        }
        std::printf("mouth-to-ear-pulse-ms p50: %.1f\n", percentile(delays, 0.5));
        std::printf("mouth-to-ear-pulse-ms p95: %.1f\n", percentile(delays, 0.95));
        std::printf(
            "  (%zu of %zu bursts found at B's playback device, through the test server; the recordings "
            "lined up by their clocks: %+.1f ms against their first samples at the first burst)\n",
            delays.size(), m.size(), first_shift.value_or(0));
        // Where the milliseconds go, from the engines' own sums over the same stretch. The socket's
        // share is what the measured median leaves: the relay and every thread's wait for its turn.
        const auto after = sums();
        const auto mean = [&](size_t sum, size_t count, double unit) {
            const uint64_t n = after[count] - before[count];
            return n ? double(after[sum] - before[sum]) / double(n) / unit : 0.0;
        };
        int lookahead = 0;
        if (auto enc = make_opus_encoder(1, kOpusVoip, 32000))
            opus_encoder_ctl(enc->get(), OPUS_GET_LOOKAHEAD(&lookahead));
        const double capture = mean(0, 1, 48.0), frame = 20.0, encode = mean(2, 3, 1e6),
                     codec = double(lookahead) / 48.0, jitter = mean(4, 5, 48.0), mix = mean(6, 7, 1e6),
                     playback = mean(8, 9, 48.0);
        const double known = capture + frame + encode + codec + jitter + mix + playback;
        std::printf(
            "mouth-to-ear-pulse breakdown (ms, means): capture buffer %.1f, frame %.1f, encode %.2f + codec "
            "look-ahead %.1f, socket and scheduling %.1f (the rest of the median), jitter buffer %.1f, mixer "
            "%.2f, playback buffer %.1f\n",
            capture, frame, encode, codec, percentile(delays, 0.5) - known, jitter, mix, playback);
        std::printf(
            "  (B's loudspeaker over the stretch: %llu refills found it dry, the sound server counted %llu "
            "underflows)\n",
            (unsigned long long)(after[10] - before[10]), (unsigned long long)(after[11] - before[11]));
        // A loop that oversleeps its refill runs the queue down by as much: its worst turn says how far.
        std::printf("  (B's voice loop: longest gap between two turns %.1f ms)\n",
                    double(cb.longest_turn_gap_us.load()) / 1000.0);
        report_core_stalls(core_stalls, double(SpurtTrace::now_ns() - call_start_ns) / 1e9, underflow_at);
        if (!underflow_at.empty()) {
            std::printf("  (B's underflows seen at, s into the call [steady s]:");
            for (const int64_t at : underflow_at)
                std::printf(" %.2f [%.3f]", double(at - call_start_ns) / 1e9, double(at) / 1e9);
            std::printf(")\n");
        }
        report_spurts(spurts, onset_delays, mic_read_at, codec);
    }
    scene.stop(scene.a);
    scene.stop(scene.b);
    std::this_thread::sleep_for(300ms);
    scene.a.backend.reset();
    scene.b.backend.reset();
    a_backend->reset();
    b_backend->reset();
    room->reset();
    // One session alone: its own connection to the sound server, the only loop thread left.
    auto c_backend = make_pulse_backend("voice-bench-cpu", pulse.server());
    if (!c_backend) return;
    scene.b.backend = *c_backend;
    auto b = scene.start(scene.b, b_settings);
    if (!b) return;
    b->flush(false);
    std::this_thread::sleep_for(2s);
    const double v0 = thread_cpu_seconds("tamvex-voice"), p0 = thread_cpu_seconds("tamvex-pulse");
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double v = thread_cpu_seconds("tamvex-voice") - v0, p = thread_cpu_seconds("tamvex-pulse") - p0;
    std::printf(
        "silent session CPU on PulseAudio: %.2f %% of a core (engine thread %.2f %%, sound-server thread "
        "%.2f %%)\n",
        100 * (v + p) / secs, 100 * v / secs, 100 * p / secs);
}

// A call of `seconds` (0: the usual 24 s of bursts and the echo figures first).
void report_pulse(size_t seconds) {
    testing::PrivatePulse pulse(kPulseScript);
    if (!pulse.ok()) return (void)std::printf("PulseAudio figures: skipped, %s\n", pulse.error().c_str());
    if (seconds == 0) report_pulse_erle(pulse);
    report_pulse_delay_and_cpu(pulse, seconds ? seconds * 10 / 6 : 40);
}

}  // namespace
}  // namespace tamvex

// "--pulse-call=SECONDS": only the mouth-to-ear figures through PulseAudio, over a call that long;
// "--spurt-rows" adds each spurt's breakdown.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--spurt-rows") tamvex::g_spurt_rows = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--pulse-call=")) {
            tamvex::report_pulse(std::max<size_t>(1, std::strtoul(argv[i] + 13, nullptr, 10)));
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tamvex::report_erle();
    tamvex::report_noise_suppression();
    tamvex::report_delay_and_cpu();
    tamvex::report_pulse(0);
    return 0;
}
