/*
 * Frames messages onto a pipe and reads framed commands back, both as a 4-byte little-endian
 * length followed by that many bytes. Outgoing, the first counted byte is the message kind, and
 * one mutex keeps the frames of different threads whole. Incoming, the first counted byte is a
 * command code that sets atomic flags other threads can poll. The end of stdin ends the process,
 * so a parent that closes the pipe also stops the helper.
 */
#include "pipe_protocol.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "h264_encoder.h"

namespace tcap {

FrameWriter::FrameWriter(int fd, size_t buffer_size) : fd_(fd), cap_(buffer_size) {
    buf_.reserve(cap_);
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::write(fd, p, n);
        // A signal can interrupt the call before any byte is written; that is no failure, so the
        // same range is tried again.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

void FrameWriter::flush_locked() {
    write_all(fd_, buf_.data(), buf_.size());  // client gone: the message is lost, the caller goes on
    buf_.clear();
}

void FrameWriter::write_frame(uint8_t kind, std::span<const uint8_t> payload) {
    std::lock_guard lock(mu_);
    if (broken_) return;
    // The length counts the kind byte too: a 300-byte payload gives 301, sent as 2D 01 00 00 and
    // then the kind.
    uint32_t len = uint32_t(payload.size() + 1);
    uint8_t head[5] = {uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24), kind};
    buf_.insert(buf_.end(), head, head + 5);
    // Large payloads go straight to the pipe instead of through the buffer.
    if (buf_.size() + payload.size() > cap_) {
        // The buffered header must leave before the payload. With the default capacity, 5 + 65531
        // bytes still go out together, while a 65532-byte payload takes this path.
        flush_locked();
        write_all(fd_, payload.data(), payload.size());
        return;
    }
    buf_.insert(buf_.end(), payload.begin(), payload.end());
    flush_locked();
}

void FrameWriter::write_json(const std::string& j) {
    write_frame(kMsgJson, std::span(reinterpret_cast<const uint8_t*>(j.data()), j.size()));
}

void CommandFlags::reset() {
    main_key.store(0);
    low_on.store(0);
    low_key.store(0);
}

void CommandFlags::apply(uint8_t c) {
    switch (c) {
        case 10:
            main_key.store(1);
            break;
        case 11:
            low_on.store(1);
            low_key.store(1);
            break;
        case 12:
            low_on.store(0);
            break;
        case 13:
            low_key.store(1);
            break;
        default:
            break;
    }
}

CommandFlags& command_flags() {
    static CommandFlags flags;
    return flags;
}

namespace {
bool read_exact(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}
}  // namespace

std::optional<uint32_t> read_commands_from(int fd, CommandFlags& flags) {
    std::vector<uint8_t> body;
    for (;;) {
        uint8_t h[4];
        if (!read_exact(fd, h, 4)) return std::nullopt;
        uint32_t n = uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
        // An empty frame has no command byte, so body[0] below must not be reached.
        if (n == 0) continue;
        if (n > 1024) {
            log_line("[capture] stdin: кривая длина команды " + std::to_string(n) + " — команды отключены");
            // After a bad length the next frame's start is unknown. Input is read and dropped
            // until it ends, so the sender never blocks on a full pipe and the end of input is
            // still noticed.
            uint8_t sink[4096];
            for (;;) {
                ssize_t r = ::read(fd, sink, sizeof sink);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
            }
            return n;
        }
        body.assign(n, 0);
        if (!read_exact(fd, body.data(), n)) return std::nullopt;
        // Only the first byte is the command; the rest of the body is read to stay in step and
        // ignored.
        flags.apply(body[0]);
    }
}

void read_commands() {
    read_commands_from(STDIN_FILENO, command_flags());
    end_process(0);
}

std::string start_message(uint32_t w, uint32_t h, std::optional<LowSize> low) {
    nlohmann::json j;  // sorted keys
    j["codec"] = h264_codec_string();
    j["height"] = h;
    if (low) j["low"] = {{"codec", h264_codec_string()}, {"height", low->height}, {"width", low->width}};
    j["port"] = 0;
    j["width"] = w;
    return j.dump();
}

std::string json_text_message(const std::string& key, const std::string& text) {
    nlohmann::json j;
    j[key] = text;
    // Invalid UTF-8 in the text becomes a replacement character; the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void end_process(int code) {
    std::fflush(stderr);
    ::_exit(code);
}

void log_line(const std::string& text) {
    std::string line = text;
    line.push_back('\n');
    // One write call, so lines of different threads do not mix.
    ssize_t r = ::write(STDERR_FILENO, line.data(), line.size());
    (void)r;
}

}  // namespace tcap
