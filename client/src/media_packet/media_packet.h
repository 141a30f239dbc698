#pragma once

// The binary message shared by all media on the WebSocket: kind (u8), id (u32 BE), sequence (u16 BE),
// payload. A module of its own so that producers (voice, screen share) and the watch receiver build and
// read packets without the connection.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

namespace tamvex {

enum class MediaKind : uint8_t { Voice = 1, VideoKey = 2, VideoDelta = 3, StreamAudio = 4 };

inline constexpr size_t kMediaHeaderSize = 7;
// Voice and stream-audio packets carry 1 to 4096 payload bytes.
inline constexpr size_t kMinAudioPacket = kMediaHeaderSize + 1;
inline constexpr size_t kMaxAudioPacket = kMediaHeaderSize + 4096;

struct MediaHeader {
    uint8_t kind = 0;
    uint32_t id = 0;
    uint16_t seq = 0;
};

inline std::optional<MediaHeader> read_media_header(std::span<const uint8_t> bytes) {
    if (bytes.size() < kMediaHeaderSize) return std::nullopt;
    MediaHeader h;
    h.kind = bytes[0];
    h.id = (uint32_t(bytes[1]) << 24) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 8) | bytes[4];
    h.seq = uint16_t((uint16_t(bytes[5]) << 8) | bytes[6]);
    return h;
}

inline void write_media_header(std::vector<uint8_t>& out, uint8_t kind, uint32_t id, uint16_t seq) {
    out.push_back(kind);
    out.push_back(uint8_t(id >> 24));
    out.push_back(uint8_t(id >> 16));
    out.push_back(uint8_t(id >> 8));
    out.push_back(uint8_t(id));
    out.push_back(uint8_t(seq >> 8));
    out.push_back(uint8_t(seq));
}

// The same into the first kMediaHeaderSize bytes of `out`.
inline void write_media_header(std::span<uint8_t> out, uint8_t kind, uint32_t id, uint16_t seq) {
    const uint8_t h[kMediaHeaderSize] = {kind,        uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8),
                                         uint8_t(id), uint8_t(seq >> 8), uint8_t(seq)};
    std::copy(std::begin(h), std::end(h), out.begin());
}

inline std::vector<uint8_t> make_media_packet(MediaKind kind, uint32_t id, uint16_t seq,
                                              std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    out.reserve(kMediaHeaderSize + payload.size());
    write_media_header(out, uint8_t(kind), id, seq);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Video packets carry a u16 description length before the access unit; we always send 0.
inline std::vector<uint8_t> make_video_packet(bool keyframe, uint32_t id, uint16_t seq,
                                              std::span<const uint8_t> access_unit) {
    std::vector<uint8_t> out;
    out.reserve(kMediaHeaderSize + 2 + access_unit.size());
    write_media_header(out, uint8_t(keyframe ? MediaKind::VideoKey : MediaKind::VideoDelta), id, seq);
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), access_unit.begin(), access_unit.end());
    return out;
}

inline bool is_audio_packet_size(size_t n) {
    return n >= kMinAudioPacket && n <= kMaxAudioPacket;
}

}  // namespace tamvex
