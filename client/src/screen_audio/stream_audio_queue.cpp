#include "screen_audio/stream_audio_queue.h"

#include "media_packet/media_packet.h"

namespace tamvex {

void StreamAudioQueue::set_enabled(bool on) {
    std::lock_guard lock(mutex_);
    enabled_ = on;
    if (!on) queue_.clear();
}

void StreamAudioQueue::set_audio_id(uint32_t id) {
    std::lock_guard lock(mutex_);
    audio_id_ = id;
}

uint32_t StreamAudioQueue::audio_id() const {
    std::lock_guard lock(mutex_);
    return audio_id_;
}

void StreamAudioQueue::push_opus(std::vector<uint8_t> opus) {
    if (opus.empty() || opus.size() > kMaxAudioPacket - kMediaHeaderSize) return;
    std::lock_guard lock(mutex_);
    if (!enabled_) return;
    queue_.push_back(std::move(opus));
    while (queue_.size() > kMaxQueued) queue_.pop_front();
}

void StreamAudioQueue::clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
}

size_t StreamAudioQueue::size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::optional<std::vector<uint8_t>> StreamAudioQueue::next_packet() {
    std::lock_guard lock(mutex_);
    if (!enabled_ || audio_id_ == 0 || queue_.empty()) return std::nullopt;
    auto opus = std::move(queue_.front());
    queue_.pop_front();
    return make_media_packet(MediaKind::StreamAudio, audio_id_, seq_++, opus);
}

}  // namespace tamvex
