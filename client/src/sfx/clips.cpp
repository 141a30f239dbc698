/*
 * Looks up built-in clips by name and returns views into the blob, without copying samples. Each
 * lookup scans one table from the front and checks the entry against a limit: kClipTableEnd for
 * the general table, kBlobSize for the event clips. The pack lookups fall back to "glass";
 * find_table_clip does not.
 */
#include "sfx/clips.h"

#include "sfx/clip_blob.h"

#include <algorithm>
#include <array>
#include <string>

namespace tamvex {

namespace {

std::optional<SoundClip> in_range(const ClipEntry& e, std::uint64_t limit) {
    // Subtracting avoids a sum that could wrap: offset 90 and length 20 against limit 100 fail
    // because 20 > 10.
    if (e.offset > limit || e.length > limit - e.offset) return std::nullopt;
    return SoundClip{e.name, tamvex_sfx_blob + e.offset, e.length};
}

std::optional<SoundClip> lookup(std::span<const ClipEntry> table, std::string_view name, std::uint64_t limit) {
    auto it = std::find_if(table.begin(), table.end(), [&](const ClipEntry& e) { return e.name == name; });
    if (it == table.end()) return std::nullopt;
    return in_range(*it, limit);
}

constexpr std::array<std::string_view, 3> kPacks = {"glass", "wood", "bells"};
constexpr std::array<std::string_view, 7> kEvents = {"join", "leave", "live", "mute", "unmute", "deafen", "undeafen"};

}  // namespace

std::span<const ClipEntry> clip_table() { return kClipTable; }
std::span<const ClipEntry> event_clip_table() { return kEventClips; }
std::uint64_t clip_blob_size() { return kBlobSize; }

std::optional<SoundClip> find_table_clip(std::string_view name) { return lookup(kClipTable, name, kClipTableEnd); }

std::optional<SoundClip> find_sound_clip(std::string_view pack, std::string_view sound) {
    if (auto c = find_table_clip(std::string(pack) + "/" + std::string(sound))) return c;
    return find_table_clip("glass/" + std::string(sound));
}

std::optional<SoundClip> sound_clip_for_event(std::string_view pack, std::string_view event) {
    const bool known_event = std::ranges::find(kEvents, event) != kEvents.end();
    if (!known_event) return std::nullopt;  // glass has no other events either
    const bool known_pack = std::ranges::find(kPacks, pack) != kPacks.end();
    // The pack is replaced before the lookup, so a known pack lacking the clip yields none.
    const std::string key = std::string(known_pack ? pack : "glass") + "/" + std::string(event);
    return lookup(kEventClips, key, kBlobSize);
}

}  // namespace tamvex
