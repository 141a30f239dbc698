// Voice engine figures: per-frame cost of the canceller, the gate and encoder and the mixer with ten
// speakers; echo return loss enhancement on a synthetic scene; mouth-to-ear delay between two engines
// through the local test server on the loopback back end; CPU of a connected, silent session.
#include "client/voice/voice_scene.h"
#include "media_packet/media_packet.h"
#include "voice/echo_canceller.h"
#include "voice/gate.h"
#include "voice/mixer.h"
#include "voice/opus_codec.h"

#include <benchmark/benchmark.h>

#ifdef TAMVEX_HAVE_WEBRTC_APM
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#endif

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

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
            agc.process(*g.frame);
            benchmark::DoNotOptimize(encode_voice_frame(enc->get(), *g.frame));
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
            mixer.push_packet(make_media_packet(MediaKind::Voice, id, seq, packets[seq % packets.size()]), now);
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

// Our canceller and, when the benchmark was built with it, the WebRTC audio processing module on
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
    const double ours_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
                           double(total / 960);
    for (double from_s : {1.0, 3.0, 6.0}) std::printf("ERLE %.0f-%.0f s: %.1f dB\n", from_s, from_s + 1, erle_db(mic, out, from_s));
    std::printf("echo canceller on the scene: %.3f ms per 20 ms frame\n", ours_ms);
#ifdef TAMVEX_HAVE_WEBRTC_APM
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    apm->echo_cancellation()->Enable(true);
    const webrtc::StreamConfig mono(48000, 1);
    auto theirs = mic;
    std::vector<float> far_chunk(480), scratch(480);
    const auto t1 = std::chrono::steady_clock::now();
    int failures = 0;
    for (size_t off = 0; off + 480 <= total; off += 480) {
        std::copy_n(far.begin() + long(off), 480, far_chunk.begin());
        const float* rev_in[] = {far_chunk.data()};
        float* rev_out[] = {scratch.data()};
        failures += apm->ProcessReverseStream(rev_in, mono, mono, rev_out) != 0;
        apm->set_stream_delay_ms(6);  // the scene's loudspeaker-to-microphone delay: 300 samples
        float* near[] = {theirs.data() + off};
        failures += apm->ProcessStream(near, mono, mono, near) != 0;
    }
    const double theirs_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count() /
                             double(total / 960);
    if (failures) std::printf("WebRTC audio processing: %d calls failed\n", failures);
    for (double from_s : {1.0, 3.0, 6.0})
        std::printf("WebRTC ERLE %.0f-%.0f s: %.1f dB\n", from_s, from_s + 1, erle_db(mic, theirs, from_s));
    std::printf("WebRTC echo canceller on the scene: %.3f ms per 20 ms frame\n", theirs_ms);
#else
    std::printf("WebRTC side by side: skipped, the benchmark was built without libwebrtc-audio-processing-dev\n");
#endif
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
        if (f.size() > 12) total += double(std::stoull(f[11]) + std::stoull(f[12])) / double(sysconf(_SC_CLK_TCK));
    }
    closedir(d);
    return total;
}

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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
        for (size_t i = 0; i < burst; ++i) said[at + i] = float(0.3 * std::sin(2 * M_PI * 440 * double(i) / 48000));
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
        std::printf("mouth-to-ear over the test server (loopback back end), %zu bursts: p50 %.1f ms, p95 %.1f ms\n",
                    delays.size(), delays[delays.size() / 2], delays[std::min(delays.size() - 1, delays.size() * 95 / 100)]);
    }
    // Silent and connected: A unmuted with nothing to say, B listening.
    a->flush(false);
    std::this_thread::sleep_for(500ms);
    const double v0 = thread_cpu_seconds("tamvex-voice"), p0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double v = thread_cpu_seconds("tamvex-voice") - v0, p = process_cpu_seconds() - p0;
    std::printf("silent session CPU: %.2f %% of a core per engine thread (two engines: %.2f %%); whole process "
                "with the test server and both connections: %.2f %%\n",
                100 * v / secs / 2, 100 * v / secs, 100 * p / secs);
}

}  // namespace
}  // namespace tamvex

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tamvex::report_erle();
    tamvex::report_delay_and_cpu();
    return 0;
}
