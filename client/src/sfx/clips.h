#pragma once

// The built-in sound clips: raw signed 16-bit little-endian mono PCM meant for 48 kHz, read-only
// bytes of the program, looked up by name or by (pack, event).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tamvex {

inline constexpr std::uint32_t kClipRate = 48000;

struct SoundClip {
    std::string_view name;  // "glass/msg", "keys/mech/k1", "wood/join"
    const unsigned char* start = nullptr;
    std::uint64_t length = 0;  // bytes; a trailing odd byte is ignored
    std::span<const unsigned char> bytes() const { return {start, static_cast<std::size_t>(length)}; }
    bool empty() const { return length < 2; }
};

// Table lookup of "<pack>/<sound>", then "glass/<sound>".
std::optional<SoundClip> find_sound_clip(std::string_view pack, std::string_view sound);
// Exact table lookup (typing sounds: "keys/<pack>/<key>"), no fallback.
std::optional<SoundClip> find_table_clip(std::string_view name);
// The voice-event clip of a pack; another pack or event is asked of "glass" once more.
std::optional<SoundClip> sound_clip_for_event(std::string_view pack, std::string_view event);

// Every clip the lookups can give: the table's, then the voice events'.
std::span<const struct ClipEntry> clip_table();
std::span<const struct ClipEntry> event_clip_table();
std::uint64_t clip_blob_size();

}  // namespace tamvex
