#pragma once

// Two voice engines in one voice channel of the local test server, each on its own connection and
// back end: A speaks a known signal, B's loudspeaker is recorded. Shared by the tests and the benchmark.

#include "client/connection/ws_fixture.h"
#include "client/voice/signals.h"
#include "platform/audio_backend/sim_audio.h"
#include "voice/voice_engine.h"

#include <atomic>
#include <thread>

namespace tamvex::testing {

class VoiceScene {
  public:
    struct Side {
        std::unique_ptr<WsFixture::Client> client;
        uint32_t voice_id = 0;
        std::shared_ptr<AudioBackend> backend;
        std::optional<VoiceEngineHandle> engine;
    };

    explicit VoiceScene(int divisor = 1, std::function<void()> server_thread_start = {})
        : fx(false, std::move(server_thread_start)), divisor_(divisor) {}

    // Connects both and joins channel 5; false (with a gtest failure) when the server did not answer.
    bool join() {
        a.client = fx.connect(fx.options(divisor_));
        b.client = fx.connect(fx.options(divisor_), fx.add_account("100000000000000002"));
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
        settings.threshold_db = -50;
        auto h = start_voice_engine(s.client->conn->voice_link(), s.voice_id, s.client->channel.sender,
                                    settings, input_choice, options);
        if (h) {
            s.engine = *h;
            Side& other = &s == &a ? b : a;
            send_voice_participants(*h,
                                    {{other.voice_id, 1.f, std::nullopt}, {s.voice_id, 1.f, std::nullopt}});
        }
        return h;
    }
    void stop(Side& s) {
        if (!s.engine) return;
        s.engine->stop();
        s.client->conn->set_voice(nullptr);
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
