#include "screen_sender/screen_session.h"

#include "media_packet/media_packet.h"

#include <sys/socket.h>
#include <unistd.h>

namespace tamvex {

ScreenSession::ScreenSession() : audio(std::make_shared<StreamAudioQueue>()) {}

ScreenSession::~ScreenSession() {
    if (clone_fd_ >= 0) ::close(clone_fd_);
}

void ScreenSession::set_stream_ids(uint32_t main_id, uint32_t audio_id) {
    {
        std::lock_guard lock(mutex_);
        main_.id = main_id;
    }
    audio->set_audio_id(audio_id);
}

void ScreenSession::set_low_stream_id(uint32_t low_id) {
    std::lock_guard lock(mutex_);
    low_.id = low_id;
}

uint32_t ScreenSession::main_stream_id() const {
    std::lock_guard lock(mutex_);
    return main_.id;
}

uint32_t ScreenSession::low_stream_id() const {
    std::lock_guard lock(mutex_);
    return low_.id;
}

void ScreenSession::push(Layer& layer, std::vector<uint8_t> au, bool keyframe) {
    if (layer.wait_keyframe && !keyframe) return;
    layer.wait_keyframe = false;
    layer.frames.emplace_back(std::move(au), keyframe);
    if (layer.frames.size() > kMaxQueuedFrames) {
        layer.frames.clear();
        layer.wait_keyframe = true;
    }
}

void ScreenSession::push_main_access_unit(std::vector<uint8_t> access_unit, bool keyframe) {
    std::lock_guard lock(mutex_);
    push(main_, std::move(access_unit), keyframe);
}

void ScreenSession::push_low_access_unit(std::vector<uint8_t> access_unit, bool keyframe) {
    std::lock_guard lock(mutex_);
    push(low_, std::move(access_unit), keyframe);
}

std::optional<std::vector<uint8_t>> ScreenSession::next(Layer& layer) {
    if (!active.load() || layer.id == 0 || layer.frames.empty()) return std::nullopt;
    auto [au, key] = std::move(layer.frames.front());
    layer.frames.pop_front();
    return make_video_packet(key, layer.id, layer.seq++, au);
}

std::optional<std::vector<uint8_t>> ScreenSession::next_main_video_packet() {
    std::lock_guard lock(mutex_);
    return next(main_);
}

std::optional<std::vector<uint8_t>> ScreenSession::next_low_video_packet() {
    std::lock_guard lock(mutex_);
    return next(low_);
}

bool ScreenSession::needs_socket_clone() const {
    std::lock_guard lock(mutex_);
    return clone_fd_ < 0;
}

bool ScreenSession::attach_socket_clone(int fd) {
    std::lock_guard lock(mutex_);
    if (!active.load() || clone_fd_ >= 0) {
        if (fd >= 0) ::close(fd);
        return active.load();
    }
    clone_fd_ = fd;
    return true;
}

void ScreenSession::reset_transport() {
    {
        std::lock_guard lock(mutex_);
        for (Layer* l : {&main_, &low_}) {
            l->id = 0;
            l->frames.clear();
            l->wait_keyframe = true;
        }
        if (clone_fd_ >= 0) ::close(clone_fd_);
        clone_fd_ = -1;
    }
    audio->set_audio_id(0);
    audio->clear();
}

bool ScreenSession::emergency_stop() {
    int fd;
    {
        std::lock_guard lock(mutex_);
        fd = clone_fd_;
        clone_fd_ = -1;
    }
    if (fd < 0) return false;
    // The duplicate shares the connection's socket: the shutdown ends the connection's session too.
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return true;
}

void ScreenSession::stop(std::string_view reason) {
    active.store(false);
    std::lock_guard lock(mutex_);
    if (!stop_reason_) stop_reason_ = std::string(reason);
    for (Layer* l : {&main_, &low_}) l->frames.clear();
}

std::optional<std::string> ScreenSession::stop_reason() const {
    std::lock_guard lock(mutex_);
    return stop_reason_;
}

void stop_screen_session(ScreenSession& session, std::string_view reason) {
    session.stop(reason);
}

}  // namespace tamvex
