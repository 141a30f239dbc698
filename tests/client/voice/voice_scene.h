#pragma once

// Two voice engines in one voice channel of the local test server, each on its own connection and
// back end: A speaks a known signal, B's loudspeaker is recorded. Shared by the tests and the benchmark.

#include "client/connection/ws_fixture.h"
#include "platform/audio_backend/sim_audio.h"
#include "voice/voice_engine.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace tamvex::testing {

// A voice-like test signal: two tones under a slow syllable envelope, with short pauses.
inline std::vector<float> speech_like(size_t from, size_t length) {
    std::vector<float> v(from + length, 0.f);
    for (size_t i = 0; i < length; ++i) {
        const double t = double(i) / 48000;
        const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.1 * t);
        v[from + i] = float(0.25 * env * (std::sin(2 * M_PI * 310 * t) + 0.6 * std::sin(2 * M_PI * 730 * t + 1.0)));
    }
    return v;
}

// Best normalised correlation of `heard` against `said` over [from, from + n) of `heard`, for delays
// of 0..max_lag samples; gives (correlation, delay).
inline std::pair<double, size_t> best_match(const std::vector<float>& said, const std::vector<float>& heard,
                                            size_t from, size_t n, size_t max_lag, size_t step = 8) {
    double best = -2;
    size_t best_lag = 0;
    if (heard.size() < from + n) return {best, 0};
    for (size_t lag = 0; lag <= max_lag && lag <= from; lag += step) {
        double sxy = 0, sxx = 0, syy = 0;
        for (size_t i = from; i < from + n; i += 2) {
            const double y = heard[i];
            const double x = i - lag < said.size() ? said[i - lag] : 0.0;
            sxy += x * y;
            sxx += x * x;
            syy += y * y;
        }
        const double c = (sxx > 0 && syy > 0) ? sxy / std::sqrt(sxx * syy) : 0;
        if (c > best) best = c, best_lag = lag;
    }
    return {best, best_lag};
}

inline double rms_of(const std::vector<float>& v, size_t from, size_t n) {
    if (v.size() < from + n || n == 0) return 0;
    double s = 0;
    for (size_t i = from; i < from + n; ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(n));
}

class VoiceScene {
  public:
    struct Side {
        std::unique_ptr<WsFixture::Client> client;
        uint32_t voice_id = 0;
        std::shared_ptr<AudioBackend> backend;
        std::optional<VoiceEngineHandle> engine;
    };

    explicit VoiceScene(int divisor = 1) : divisor_(divisor) {}

    // Connects both and joins channel 5; false (with a gtest failure) when the server did not answer.
    bool join() {
        a.client = fx.connect(fx.options(divisor_));
        b.client = fx.connect(fx.options(divisor_), fx.add_account("u2"));
        for (auto* s : {&a, &b}) {
            if (!s->client->wait<SessionEvent::Connected>()) return false;
        }
        if (!fx.hub().wait_until([&] { return fx.hub().open_sessions() == 2; }, 5s)) return false;
        for (auto* s : {&a, &b}) {
            s->client->conn->send_json({{"t", "join_voice"}, {"channel_id", 5}});
            auto joined = s->client->wait<SessionEvent::ServerMessage>();
            if (!joined || joined->value.value("t", "") != "voice_joined") return false;
            s->voice_id = joined->value["stream_id"].get<uint32_t>();
        }
        return true;
    }

    std::expected<VoiceEngineHandle, std::string> start(Side& s, MediaSettings settings = {},
                                                         VoiceEngineOptions options = {},
                                                         const std::string& input_choice = "") {
        options.backend = s.backend;
        if (!options.suppressor_files) options.suppressor_files = no_suppressor;
        auto h = start_voice_engine(*s.client->conn, s.voice_id, s.client->channel.sender, settings, -50, input_choice, options);
        if (h) {
            s.engine = *h;
            Side& other = &s == &a ? b : a;
            send_voice_participants(*h, {{other.voice_id, 1.f, std::nullopt}, {s.voice_id, 1.f, std::nullopt}});
        }
        return h;
    }
    void stop(Side& s) {
        if (!s.engine) return;
        s.engine->stop();
        s.client->conn->set_voice(std::nullopt);
        s.engine.reset();
    }
    ~VoiceScene() {
        stop(a);
        stop(b);
        // The engine threads see `running` cleared within a turn; give them that turn before the
        // back ends and connections go.
        std::this_thread::sleep_for(50ms);
    }

    static std::expected<NoiseSuppressorFiles, std::string> no_suppressor() {
        return NoiseSuppressorFiles{"/", "", ""};  // a safe folder without the model
    }

    WsFixture fx;
    Side a, b;

  private:
    int divisor_;
};

}  // namespace tamvex::testing
