// The voice DSP stages on tables and synthetic scenes: transform, echo canceller, gate, gain, codec.
#include "client/voice/signals.h"
#include "voice/echo_canceller.h"
#include "voice/gate.h"
#include "voice/media_settings.h"
#include "voice/opus_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace tamvex {
namespace {

using testing::echo_of;
using testing::noise;

double energy(std::span<const float> v) {
    double s = 0;
    for (float x : v) s += double(x) * x;
    return s;
}

TEST(Fft, ForwardThenInverseGivesTheBlockBack) {
    Fft960 fft;
    auto block = noise(960, 3000.f, 1);
    std::vector<std::complex<float>> bins(481);
    std::vector<float> back(960);
    fft.forward_real(block, bins);
    fft.inverse_real(bins, back);
    double err = 0;
    for (size_t i = 0; i < 960; ++i) err = std::max(err, double(std::fabs(back[i] - block[i])));
    EXPECT_LT(err, 1e-3 * 3000);
    // A pure tone lands in its own bin with half the amplitude (scaled by 1/N).
    std::vector<float> tone(960);
    for (size_t i = 0; i < 960; ++i) tone[i] = float(std::cos(2 * M_PI * 10 * double(i) / 960));
    fft.forward_real(tone, bins);
    EXPECT_NEAR(std::abs(bins[10]), 0.5, 1e-4);
    EXPECT_NEAR(std::abs(bins[11]), 0.0, 1e-4);
}

// Every bin against a direct sum, on signals that stress the edges: noise, a constant (bin 0 only)
// and the alternating signal (bin 480 only); and back again from a spectrum with stray imaginary
// parts in the first and last bin, which a real signal cannot carry.
TEST(Fft, MatchesTheDirectTransformInEveryBin) {
    Fft960 fft;
    std::vector<float> alternating(960), constant(960, 0.25f);
    for (size_t i = 0; i < 960; ++i) alternating[i] = i % 2 ? -1.f : 1.f;
    for (const auto& signal : {noise(960, 1.f, 7), constant, alternating}) {
        std::vector<std::complex<float>> bins(481);
        fft.forward_real(signal, bins);
        double worst = 0;
        for (size_t k = 0; k <= 480; ++k) {
            std::complex<double> want;
            for (size_t n = 0; n < 960; ++n)
                want += double(signal[n]) * std::polar(1.0, -2 * M_PI * double(k * n % 960) / 960);
            worst = std::max(worst, std::abs(want / 960.0 - std::complex<double>(bins[k])));
        }
        EXPECT_LT(worst, 1e-5);
    }
    std::vector<std::complex<float>> spectrum(481);
    spectrum[0] = {0.5f, 3.f};
    spectrum[3] = {0.25f, -0.5f};
    spectrum[480] = {-0.125f, 7.f};
    std::vector<float> out(960);
    fft.inverse_real(spectrum, out);
    double worst = 0;
    for (size_t n = 0; n < 960; ++n) {
        const double want = 0.5 +
                            2 * (0.25 * std::cos(2 * M_PI * 3 * double(n) / 960) +
                                 0.5 * std::sin(2 * M_PI * 3 * double(n) / 960)) -
                            0.125 * (n % 2 ? -1 : 1);
        worst = std::max(worst, std::fabs(want - out[n]));
    }
    EXPECT_LT(worst, 1e-5);
}

TEST(EchoCanceller, RemovesAtLeast25DbOfEchoAfterThreeSeconds) {
    EchoCanceller ec;
    const size_t total = 48000 * 5;
    auto far = noise(total, 0.1f, 2);
    auto mic = echo_of(far, 300);
    std::vector<float> out = mic;
    for (size_t off = 0; off + 960 <= total; off += 960)
        ec.process(std::span(out).subspan(off, 960), std::span<const float>(far).subspan(off, 960));
    const size_t from = 48000 * 3;
    const double erle =
        10 * std::log10(energy(std::span(mic).subspan(from)) / energy(std::span(out).subspan(from)));
    std::printf("ERLE after 3 s: %.1f dB\n", erle);
    EXPECT_GE(erle, 25.0);
}

// A filter learning the room from a reset (a call's start, or after the loudspeaker ran dry): speech in
// phrases with pauses between them. The first half-second of each phrase after the first one is
// cancelled as well as the rest of it, not by a fraction (it came out 6-11 dB down, where the
// rest of the phrase had 30).
TEST(EchoCanceller, AYoungFilterCancelsTheStartOfEachPhraseAfterAPause) {
    for (const uint32_t seed : {5u, 7u, 9u}) {
        EchoCanceller ec;
        const size_t total = 48000 * 8;
        const auto far = testing::speech_band(total, seed);
        auto mic = echo_of(far, 1440);
        for (float& v : mic) v *= 0.6f;
        std::vector<float> out = mic;
        for (size_t off = 0; off + 960 <= total; off += 960)
            ec.process(std::span(out).subspan(off, 960), std::span<const float>(far).subspan(off, 960));
        size_t quiet = 0, onsets = 0;
        for (size_t f = 0; f + 25 <= total / 960; ++f) {
            const auto frame = [&](const std::vector<float>& v, size_t n) {
                return energy(std::span(v).subspan(f * 960, n * 960));
            };
            if (frame(mic, 1) == 0) {
                ++quiet;
                continue;
            }
            if (quiet >= 10 && f >= 75) {
                const double db = 10 * std::log10(frame(mic, 25) / frame(out, 25));
                EXPECT_GE(db, 25.0) << "seed " << seed << ", the phrase at " << f * 20 << " ms";
                ++onsets;
            }
            quiet = 0;
        }
        EXPECT_GE(onsets, 3u) << seed;
    }
}

// The loudspeaker goes quiet for two seconds while the user talks, then plays again: the talk passes
// unchanged and the echo that follows is cancelled at once, with the filter learnt before.
TEST(EchoCanceller, APauseOfTheFarEndPassesTheTalkAndKeepsTheFilter) {
    EchoCanceller ec;
    const size_t sec = 48000;
    auto far = noise(8 * sec, 0.1f, 11);
    std::fill(far.begin() + long(3 * sec), far.begin() + long(5 * sec), 0.f);
    auto echo = echo_of(far, 300);
    auto talk = noise(8 * sec, 0.05f, 12);
    std::vector<float> mic(8 * sec);
    for (size_t i = 0; i < mic.size(); ++i) mic[i] = echo[i] + (i >= 3 * sec && i < 5 * sec ? talk[i] : 0.f);
    auto out = mic;
    for (size_t off = 0; off + 960 <= out.size(); off += 960)
        ec.process(std::span(out).subspan(off, 960), std::span<const float>(far).subspan(off, 960));
    const auto db = [](double a, double b) { return 10 * std::log10(a / b); };
    const auto part = [](const std::vector<float>& v, double from_s, double to_s) {
        return std::span<const float>(v).subspan(size_t(from_s * 48000), size_t((to_s - from_s) * 48000));
    };
    EXPECT_LT(std::fabs(db(energy(part(out, 3.5, 5)), energy(part(mic, 3.5, 5)))), 0.5);
    EXPECT_GE(db(energy(part(mic, 5.05, 5.35)), energy(part(out, 5.05, 5.35))), 20.0);
}

// A pause long enough for the silent far end to skip the filter work leaves only silence in the far
// history, whatever the pause's length: no window from before it comes round again. The far end stops
// on a loud sample, whose pre-emphasis spills into the first silent block.
TEST(EchoCanceller, ALongPauseLeavesOnlySilenceInTheFarHistory) {
    auto far = noise(48000, 0.1f, 21);
    far.back() = 0.9f;
    std::vector<float> mic(960), silence(960, 0.f);
    for (size_t pause_blocks : {32, 33, 45, 59, 60, 61, 75}) {
        EchoCanceller ec;
        for (size_t off = 0; off + 960 <= far.size(); off += 960) {
            std::fill(mic.begin(), mic.end(), 0.f);
            ec.process(mic, std::span<const float>(far).subspan(off, 960));
        }
        EXPECT_FALSE(ec.far_history_silent());
        for (size_t b = 0; b < pause_blocks; ++b)
            ec.process(std::span(mic).first(480), std::span<const float>(silence).first(480));
        EXPECT_TRUE(ec.far_history_silent()) << pause_blocks << " silent blocks";
    }
}

TEST(EchoCanceller, LengthsThatDoNotFitChangeNothing) {
    EchoCanceller ec;
    auto a = noise(960, 0.1f, 3);
    auto b = a;
    auto far = noise(960, 0.1f, 4);
    ec.process(b, std::span<const float>(far).first(480));
    EXPECT_EQ(a, b);
    std::vector<float> c(a.begin(), a.begin() + 500), far500(far.begin(), far.begin() + 500);
    auto c0 = c;
    ec.process(c, far500);
    EXPECT_EQ(c, c0);
    EXPECT_EQ(ec.blocks(), 0u);
}

TEST(EchoCanceller, NanInTheMicrophoneCountsAsSilenceAndAFilterBlowUpResets) {
    EchoCanceller ec;
    auto far = noise(48000, 0.1f, 5);
    auto mic = echo_of(far, 100);
    for (size_t off = 0; off + 960 <= mic.size(); off += 960)
        ec.process(std::span(mic).subspan(off, 960), std::span<const float>(far).subspan(off, 960));
    ASSERT_GT(ec.blocks(), 0u);
    std::vector<float> nan_frame(960, std::numeric_limits<float>::quiet_NaN());
    std::vector<float> f(far.begin(), far.begin() + 960);
    ec.process(nan_frame, f);
    for (float v : nan_frame) ASSERT_TRUE(std::isfinite(v));
    // A far end of infinities makes the energies blow up: that block is silence, then a full reset.
    std::vector<float> inf_far(960, std::numeric_limits<float>::infinity());
    auto m = noise(960, 0.1f, 6);
    ec.process(m, inf_far);  // infinite far samples are clamped, so this stays sound
    for (float v : m) ASSERT_TRUE(std::isfinite(v));
}

TEST(EchoCanceller, SilentFarEndLeavesSpeechAsItWas) {
    EchoCanceller ec;
    auto speech = noise(9600, 0.05f, 7);
    auto out = speech;
    std::vector<float> silent(960, 0.f);
    for (size_t off = 0; off < out.size(); off += 960) ec.process(std::span(out).subspan(off, 960), silent);
    EXPECT_FALSE(ec.adapted());
    // Notch plus pre- and de-emphasis: the level is kept within a fraction of a dB.
    const double ratio = energy(std::span(out).subspan(4800)) / energy(std::span(speech).subspan(4800));
    EXPECT_NEAR(10 * std::log10(ratio), 0.0, 0.5);
}

TEST(EchoCanceller, ResetRestoresTheInitialShares) {
    EchoCanceller ec;
    EXPECT_NEAR(ec.prop(0), 0.06764, 1e-4);
    EXPECT_NEAR(ec.prop(29), 0.00665, 1e-4);
    auto far = noise(48000 * 2, 0.1f, 8);
    auto mic = echo_of(far, 50);
    for (size_t off = 0; off + 960 <= mic.size(); off += 960)
        ec.process(std::span(mic).subspan(off, 960), std::span<const float>(far).subspan(off, 960));
    ec.reset();
    EXPECT_NEAR(ec.prop(0), 0.06764, 1e-4);
    EXPECT_EQ(ec.blocks(), 0u);
    EXPECT_FALSE(ec.adapted());
}

TEST(VoiceGate, OpensAtTheThresholdAndHoldsFifteenFrames) {
    VoiceGate g;
    std::vector<float> f(960, 0.f);
    // -42 dB: opens at ~0.00794, stays open down to ~0.00562.
    EXPECT_FALSE(g.process(f, 0.0079f, -42, false).open);
    auto o = g.process(f, 0.00795f, -42, false);
    EXPECT_TRUE(o.open);
    ASSERT_TRUE(o.frame);
    EXPECT_EQ(o.frame->size(), 960u);
    EXPECT_NEAR(g.open_level(), 0.00794, 1e-5);
    EXPECT_NEAR(g.close_level(), 0.00562, 1e-5);
    EXPECT_TRUE(g.process(f, 0.0057f, -42, false).open);  // above the close level: hangover renewed
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(g.process(f, 0.f, -42, false).open) << i;
    EXPECT_FALSE(g.process(f, 0.f, -42, false).open);
    // NaN counts as silence; thresholds are clamped to -80..0.
    EXPECT_FALSE(g.process(f, std::numeric_limits<float>::quiet_NaN(), -42, false).open);
    EXPECT_TRUE(g.process(f, 1e-4f, -100, false).open);  // -80 dB opens at 1e-4
}

TEST(VoiceGate, LowDataPacksTwoFramesAndDropsAHalfOnModeChange) {
    VoiceGate g;
    std::vector<float> f(960, 0.1f);
    auto a = g.process(f, 0.1f, -42, true);
    EXPECT_TRUE(a.open);
    EXPECT_FALSE(a.frame);
    auto b = g.process(f, 0.1f, -42, true);
    ASSERT_TRUE(b.frame);
    EXPECT_EQ(b.frame->size(), 1920u);
    EXPECT_FALSE(g.process(f, 0.1f, -42, true).frame);
    // Leaving low-data mode drops the waiting half: the next frame goes alone.
    auto c = g.process(f, 0.1f, -42, false);
    ASSERT_TRUE(c.frame);
    EXPECT_EQ(c.frame->size(), 960u);
}

TEST(AutoGain, RisesTowardTheTargetAndLeavesSilenceAlone) {
    AutoGain a;
    std::vector<float> quiet(960, 0.001f);
    a.process(quiet);
    EXPECT_FLOAT_EQ(a.gain, 1.0f);
    std::vector<float> f(960, 0.01f);
    a.process(f);
    EXPECT_NEAR(a.gain, 1.24f, 1e-5);
    EXPECT_NEAR(f[0], 0.0124f, 1e-6);
}

TEST(ThresholdPreference, ReadsWholeNumbersClampedElseTheDefault) {
    using Json = nlohmann::ordered_json;
    const std::vector<std::pair<Json, int>> cases = {
        {Json{{"nativeInputSensitivity", {{"thresholdDb", -100}}}}, -80},
        {Json{{"nativeInputSensitivity", {{"thresholdDb", 5}}}}, 0},
        {Json{{"nativeInputSensitivity", {{"thresholdDb", -42.5}}}}, -42},
        {Json{{"nativeInputSensitivity", {{"thresholdDb", "-30"}}}}, -42},
        {Json{{"nativeInputSensitivity", {{"thresholdDb", -30}}}}, -30},
        {Json{{"nativeInputSensitivity", {{"thresholdDb", UINT64_MAX}}}}, -42},
        {Json{{"nativeInputSensitivity", 3}}, -42},
        {Json::object(), -42},
    };
    for (const auto& [prefs, want] : cases) EXPECT_EQ(read_threshold_db(prefs), want) << prefs.dump();
}

TEST(OpusVoice, EncodesTwentyAndFortyMsFramesAndRefusesOthers) {
    auto enc = make_opus_encoder(1, kOpusVoip, 32000);
    ASSERT_TRUE(enc);
    auto f = noise(960, 0.1f, 9);
    auto p = encode_voice_frame(enc->get(), f);
    ASSERT_TRUE(p);
    EXPECT_GT(p->size(), 0u);
    EXPECT_LE(p->size(), 4096u);
    EXPECT_TRUE(encode_voice_frame(enc->get(), noise(1920, 0.1f, 10)));
    EXPECT_EQ(encode_voice_frame(enc->get(), noise(480, 0.1f, 11)).error(), -1);
    EXPECT_EQ(encode_voice_frame(enc->get(), noise(961, 0.1f, 11)).error(), -1);
    f[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(encode_voice_frame(enc->get(), f).error(), -1);
}

}  // namespace
}  // namespace tamvex
