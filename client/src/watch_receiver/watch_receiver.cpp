#include "watch_receiver/watch_receiver.h"

#include "media_packet/media_packet.h"

namespace tamvex {

WatchReceiver::WatchReceiver(uint32_t stream_id, uint32_t audio_id, Decoder decoder,
                             std::chrono::milliseconds resync_spacing)
    : stream_id_(stream_id),
      audio_id_(audio_id),
      decoder_(std::move(decoder)),
      resync_spacing_(resync_spacing),
      layer_id_(stream_id) {}

void WatchReceiver::set_layer(std::string_view layer, uint32_t layer_id) {
    std::lock_guard lock(mutex_);
    layer_ = std::string(layer);
    layer_id_ = layer_id;
    wait_keyframe_ = true;
    last_seq_.reset();
    resync_count_ = 0;
    last_request_.reset();
}

std::optional<std::string> WatchReceiver::resync_request() {
    if (!running()) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!wait_keyframe_ || resync_count_ >= kMaxResyncRequests) return std::nullopt;
    auto now = std::chrono::steady_clock::now();
    if (last_request_ && now - *last_request_ <= resync_spacing_) return std::nullopt;
    ++resync_count_;
    last_request_ = now;
    return layer_;
}

void WatchReceiver::accept_media_packet(std::span<const uint8_t> packet) {
    if (!running()) return;
    auto header = read_media_header(packet);
    // Below the header plus the description length there is nothing to decode.
    if (!header || packet.size() < kMediaHeaderSize + 2) return;
    if (header->kind != uint8_t(MediaKind::VideoKey) && header->kind != uint8_t(MediaKind::VideoDelta))
        return;
    const bool key = header->kind == uint8_t(MediaKind::VideoKey);
    const size_t desc_len = (size_t(packet[7]) << 8) | packet[8];
    if (packet.size() < kMediaHeaderSize + 2 + desc_len) return;
    {
        std::lock_guard lock(mutex_);
        if (header->id != layer_id_) return;
        if (key) {
            wait_keyframe_ = false;
            resync_count_ = 0;
        } else if (wait_keyframe_) {
            return;
        } else if (last_seq_ && uint16_t(*last_seq_ + 1) != header->seq) {
            // A lost delta frame breaks every picture after it until the next keyframe.
            wait_keyframe_ = true;
            last_seq_.reset();
            return;
        }
        last_seq_ = header->seq;
    }
    decoded_.fetch_add(1);
    if (decoder_) decoder_(key, packet.subspan(kMediaHeaderSize + 2 + desc_len));
}

void WatchReceiver::stop_with_reason(std::string_view reason) {
    running_.store(false);
    std::lock_guard lock(mutex_);
    if (!stop_reason_) stop_reason_ = std::string(reason);
}

void WatchReceiver::resync() {
    std::lock_guard lock(mutex_);
    wait_keyframe_ = true;
    last_seq_.reset();
    resync_count_ = 0;
    last_request_.reset();
}

std::optional<std::string> WatchReceiver::stop_reason() const {
    std::lock_guard lock(mutex_);
    return stop_reason_;
}

}  // namespace tamvex
