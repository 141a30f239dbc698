#pragma once

#include "voice/voice_engine_handle.h"

namespace tamvex::testing {

// A voice engine's handle and queues with no engine behind them: the link takes it as a call, and
// the test sends what the engine would.
struct BareVoice {
    VoiceEngineHandle handle;
    PacketQueue<MediaBytes>::Receiver in;
    PacketQueue<OutgoingVoicePacket>::Sender out;

    BareVoice() {
        auto [in_tx, in_rx] = PacketQueue<MediaBytes>::create();
        auto [out_tx, out_rx] = PacketQueue<OutgoingVoicePacket>::create();
        handle.packets_in = in_tx;
        handle.packets_out = out_rx;
        in = std::move(in_rx);
        out = std::move(out_tx);
    }
};

}  // namespace tamvex::testing
