/*
 * Carries sound through two bounded stages: raw chunks from the capture reader to the encoder
 * thread, then Opus packets from the encoder to the connection. Each stage has its own mutex, so a
 * slow encoder does not hold up sending. The active flag and stream id are atomics read by both
 * sides.
 */
#include "screen_audio/stream_audio_queue.h"

#include "media_packet/media_packet.h"

namespace tamvex {

void StreamAudioQueue::set_stream_id(uint32_t id) {
    stream_id_.store(id);
    std::lock_guard lock(mutex_);
    // next_packet frames with the current id, so packets waiting from before the change are
    // dropped.
    queue_.clear();
}

void StreamAudioQueue::close() {
    // Cleared before the packet list is emptied: push_opus tests the flag under the same mutex, so
    // a late packet is either refused or wiped here, not left behind.
    active_.store(false);
    {
        std::lock_guard lock(chunk_mutex_);
        chunks_closed_ = true;
    }
    chunk_ready_.notify_all();
    std::lock_guard lock(mutex_);
    queue_.clear();
}

void StreamAudioQueue::offer_chunk(std::span<const uint8_t> chunk) {
    if (chunk.size() != kChunkBytes || !active_.load() || stream_id_.load() == 0) return;
    {
        std::lock_guard lock(chunk_mutex_);
        // Six waiting chunks are 120 ms of sound.
        if (chunks_closed_ || chunks_.size() >= kMaxChunks) return;
        chunks_.emplace_back(chunk.begin(), chunk.end());
    }
    chunk_ready_.notify_one();
}

std::optional<std::vector<uint8_t>> StreamAudioQueue::wait_chunk() {
    std::unique_lock lock(chunk_mutex_);
    chunk_ready_.wait(lock, [&] { return chunks_closed_ || !chunks_.empty(); });
    if (chunks_.empty()) return std::nullopt;
    auto c = std::move(chunks_.front());
    chunks_.pop_front();
    return c;
}

void StreamAudioQueue::push_opus(std::vector<uint8_t> opus) {
    if (opus.empty() || opus.size() > kMaxAudioPacket - kMediaHeaderSize) return;
    std::lock_guard lock(mutex_);
    if (!active_.load()) return;
    // Drops the oldest, so a stalled connection resumes with recent sound.
    if (queue_.size() >= kMaxQueued) queue_.pop_front();
    queue_.push_back(std::move(opus));
    // Runs with mutex_ held, so the waker must not call back into size, clear, next_packet or
    // another method that locks it: that would deadlock. In return, once set_waker returns, the
    // previous waker is no longer running.
    if (waker_) waker_();
}

void StreamAudioQueue::set_waker(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(wake);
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
    const uint32_t id = stream_id_.load();
    if (!active_.load() || id == 0) return std::nullopt;
    std::vector<uint8_t> opus;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return std::nullopt;
        opus = std::move(queue_.front());
        queue_.pop_front();
    }
    // A close may have come since the first test; the packet is dropped before it takes a number.
    if (!active_.load()) return std::nullopt;
    // Numbers are taken only for packets handed out, so the ones sent are consecutive.
    const uint16_t n = seq_.fetch_add(1);
    return make_media_packet(MediaKind::StreamAudio, id, n, opus);
}

}  // namespace tamvex
