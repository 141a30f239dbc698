// The noise-suppression library the client loads from its own folder, built here over WebRTC's
// noise suppressor: the same six functions, 480-sample hops of 48 kHz mono float audio.
//
// The "model" is a short text naming the suppression level; the client checks its digest and hands
// its bytes over. The two tuning values of dfn_create are not used by this suppressor.

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#define DFN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kHop = 480;
constexpr int kRate = 48000;
constexpr std::string_view kMagic = "tamvex-dfn 1\n";

struct State {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    float in[kHop] = {};
    float out[kHop] = {};
};

// "level <low|moderate|high|very-high>" on the line after the magic; nothing else is accepted.
bool parse_level(std::string_view model, webrtc::NoiseSuppression::Level& level) {
    if (!model.starts_with(kMagic)) return false;
    model.remove_prefix(kMagic.size());
    while (!model.empty() && (model.back() == '\n' || model.back() == '\r')) model.remove_suffix(1);
    static constexpr std::pair<std::string_view, webrtc::NoiseSuppression::Level> kLevels[] = {
        {"level low", webrtc::NoiseSuppression::kLow},
        {"level moderate", webrtc::NoiseSuppression::kModerate},
        {"level high", webrtc::NoiseSuppression::kHigh},
        {"level very-high", webrtc::NoiseSuppression::kVeryHigh},
    };
    for (const auto& [text, value] : kLevels)
        if (model == text) return level = value, true;
    return false;
}

}  // namespace

DFN_EXPORT void* dfn_create(const uint8_t* model, size_t len, float, float) {
    if (!model || len == 0 || len > 4096) return nullptr;
    webrtc::NoiseSuppression::Level level{};
    if (!parse_level(std::string_view(reinterpret_cast<const char*>(model), len), level)) return nullptr;
    auto st = std::unique_ptr<State>(new (std::nothrow) State());
    if (!st) return nullptr;
    webrtc::Config config;
    st->apm.reset(webrtc::AudioProcessing::Create(config));
    if (!st->apm) return nullptr;
    // Suppression only: the client filters the low end itself, and gain and echo are its own stages.
    if (st->apm->high_pass_filter()->Enable(false) != 0 ||
        st->apm->noise_suppression()->set_level(level) != 0 ||
        st->apm->noise_suppression()->Enable(true) != 0)
        return nullptr;
    return st.release();
}

DFN_EXPORT void dfn_destroy(void* state) {
    delete static_cast<State*>(state);
}

DFN_EXPORT size_t dfn_hop(void*) {
    return kHop;
}

DFN_EXPORT float* dfn_in(void* state) {
    return state ? static_cast<State*>(state)->in : nullptr;
}

DFN_EXPORT float* dfn_out(void* state) {
    return state ? static_cast<State*>(state)->out : nullptr;
}

// The speech probability of the hop; NaN when the suppressor refused it.
DFN_EXPORT float dfn_process(void* state) {
    auto* st = static_cast<State*>(state);
    if (!st) return NAN;
    std::copy(std::begin(st->in), std::end(st->in), st->out);
    const webrtc::StreamConfig mono(kRate, 1);
    float* const channels[1] = {st->out};
    if (st->apm->ProcessStream(channels, mono, mono, channels) != webrtc::AudioProcessing::kNoError)
        return NAN;
    return st->apm->noise_suppression()->speech_probability();
}
