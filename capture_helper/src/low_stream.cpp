/*
 * Encodes a second, reduced stream on a thread of its own. LowHandoff::offer copies a due picture
 * into a recycled buffer and puts it in a one-place channel; run_low_encoder takes it, brings it
 * to the encoder's size, writes the encoded units and sends the buffer back. The two sides share
 * the channels and the low_on and low_key flags. When the encoder falls behind, pictures are
 * skipped rather than queued.
 */
#include "low_stream.h"

#include <thread>

#include "picture.h"

namespace tcap {

bool low_frame_due(std::optional<std::chrono::steady_clock::time_point> last,
                   std::chrono::nanoseconds interval, std::chrono::steady_clock::time_point now) {
    if (!last) return true;
    // The 3 ms allowance keeps slight jitter from costing a whole frame: at 15 fps the interval is
    // 66.7 ms, and a picture after 64 ms still counts as due.
    return (now - *last) + std::chrono::milliseconds(3) >= interval;
}

LowLink start_low_encoder(const LowSettings& s, FrameWriterPtr writer, EncoderFactory factory) {
    LowLink link{std::make_shared<Channel<LowFrame>>(1), std::make_shared<Channel<std::vector<uint8_t>>>(),
                 s};
    // The thread is detached, so it holds its own copies of the channel pointers and settings. It
    // ends when frames is closed.
    std::thread([s, f = link.frames, b = link.buffers, writer, factory] {
        run_low_encoder(s, f, b, writer, command_flags(), factory);
    }).detach();
    return link;
}

void run_low_encoder(LowSettings s, ChannelPtr<LowFrame> frames, ChannelPtr<std::vector<uint8_t>> buffers,
                     FrameWriterPtr writer, CommandFlags& flags, EncoderFactory factory) {
    std::unique_ptr<H264Encoder> enc;
    int failures = 0;
    std::vector<uint8_t> scaled(size_t(s.width) * s.height * 4, 0);
    const size_t nv12_bytes = size_t(s.width) * s.height * 3 / 2;
    // Each received frame must pass through here, or the offering side runs out of its three
    // buffers.
    auto give_back = [&](LowFrame& f) { buffers->try_send(f.buffer); };
    for (;;) {
        bool closed = false;
        // The timeout lets an idle thread notice that low_on was cleared and free the encoder.
        auto got = frames->recv(std::chrono::milliseconds(500), &closed);
        if (!got) {
            if (closed) return;
            if (!flags.low_on.load() && enc) enc.reset();
            continue;
        }
        LowFrame& f = *got;
        // failures returns to 0 only after a successful encode, so once it reaches 5 the loop just
        // hands buffers back.
        if (!flags.low_on.load() || failures >= 5) {
            enc.reset();
            give_back(f);
            continue;
        }
        bool key = f.key;
        // Without forced keyframes the encoder is rebuilt, since a new one starts with a keyframe;
        // that is also why key is cleared after creation.
        if (enc && key && !enc->force_keyframe_supported) enc.reset();
        if (!enc) {
            auto made = factory(s.width, s.height, s.fps, s.bitrate);
            if (!made) {
                log_line("[capture] облегчённый энкодер: " + made.error());
                // failures is not yet incremented, so 4 means this is the fifth in a row; creation
                // is not tried again after it.
                if (failures >= 4) writer->write_json(json_text_message("low_err", made.error()));
                ++failures;
                give_back(f);
                continue;
            }
            enc = std::move(*made);
            key = false;
        }
        std::expected<std::vector<EncodedUnit>, std::string> r;
        // The length tells the formats apart: 640x360 is 345,600 bytes as NV12 and 921,600 as
        // BGRA.
        if (f.width == s.width && f.height == s.height && f.buffer.size() == nv12_bytes) {
            if (enc->frame.size() != nv12_bytes)
                r = std::unexpected("NV12: " + std::to_string(nv12_bytes) + " байт вместо " +
                                    std::to_string(enc->frame.size()));
            else {
                std::copy(f.buffer.begin(), f.buffer.end(), enc->frame.begin());
                r = enc->encode_frame(key);
            }
        } else {
            if (f.width != 0 && f.height != 0 && f.buffer.size() >= size_t(f.width) * f.height * 4)
                box_scale_bgra(f.buffer, f.width, f.height, scaled, s.width, s.height);
            bgra_to_nv12_rows(scaled, s.width, s.height, enc->frame);
            r = enc->encode_frame(key);
        }
        if (r) {
            for (auto& u : *r) writer->write_frame(u.keyframe ? kMsgLowKey : kMsgLowDelta, u.bytes);
            failures = 0;
        } else {
            log_line("[capture] облегчённый encode: " + r.error());
            enc.reset();
            ++failures;
        }
        give_back(f);
    }
}

void LowHandoff::offer(std::span<const uint8_t> picture, uint32_t w, uint32_t h, CommandFlags& flags,
                       std::chrono::steady_clock::time_point now) {
    const auto interval = std::chrono::nanoseconds(1000000000LL / std::max<uint32_t>(link_.settings.fps, 1));
    const bool key = flags.low_key.load() != 0;
    if (!low_frame_due(last_low_, interval, now) && !key) return;
    std::vector<uint8_t> buf;
    // Returned buffers are used first; new ones are made only while fewer than three exist,
    // otherwise this picture is skipped.
    if (auto b = link_.buffers->try_recv()) {
        buf = std::move(*b);
    } else if (in_flight_ < 3) {
        ++in_flight_;
    } else {
        return;
    }
    buf.assign(picture.begin(), picture.end());
    LowFrame f{std::move(buf), w, h, key};
    switch (link_.frames->try_send(f)) {
        case Channel<LowFrame>::Offer::Taken:
            // Cleared only once the frame is taken, so a refused offer leaves the key request
            // pending and the next picture still due.
            if (key) flags.low_key.store(0);
            last_low_ = now;
            break;
        case Channel<LowFrame>::Offer::Full:
            // The refused buffer is destroyed with f, so its place in the count is freed for a new
            // one.
            if (in_flight_ > 0) --in_flight_;
            break;
        case Channel<LowFrame>::Offer::Closed:
            break;
    }
}

}  // namespace tcap
