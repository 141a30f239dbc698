// The built-in clip table and its lookups.
#include "sfx/clip_blob.h"
#include "sfx/clips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tamvex {
namespace {

// Builds the names without consulting the table: three packs of eight sounds and four key packs of
// seven make 24 + 28 = 52, the size asserted below. Event clips such as "join" are left out, as
// they have a table of their own.
std::vector<std::string> expected_table_names() {
    std::vector<std::string> names;
    for (const char* pack : {"bells", "glass", "wood"}) {
        names.push_back(std::string(pack) + "/msg");
        for (const char* s : {"ui_click", "ui_close", "ui_off", "ui_on", "ui_open", "ui_pop", "ui_tab"})
            names.push_back(std::string(pack) + "/" + s);
    }
    for (const char* kp : {"mech", "soft", "type", "wood"})
        for (const char* k : {"back", "enter", "k1", "k2", "k3", "k4", "space"})
            names.push_back(std::string("keys/") + kp + "/" + k);
    // Sorting puts the "keys/" names between "glass/" and "wood/", the order the table has to
    // have.
    std::sort(names.begin(), names.end());
    return names;
}

// The length is in bytes and a sample takes two, so a clip of 2 * kClipRate bytes lasts one
// second.
double seconds(const ClipEntry& e) { return double(e.length / 2) / double(kClipRate); }

TEST(ClipTable, HoldsEveryNameBackToBackInByteOrderWithThePartsLengths) {
    const auto table = clip_table();
    ASSERT_EQ(table.size(), 52u);
    std::vector<std::string> names;
    // The offset at which the next clip has to start. A clip at 0 with length 100 requires the
    // next at 100, so a gap and an overlap both fail.
    std::uint64_t at = 0;
    for (const ClipEntry& e : table) {
        SCOPED_TRACE(std::string(e.name));
        names.emplace_back(e.name);
        EXPECT_EQ(e.offset, at) << "clips lie back to back";
        EXPECT_EQ(e.length % 2, 0u);
        EXPECT_GE(seconds(e), 0.05);
        EXPECT_LE(seconds(e), 1.6);
        at = e.offset + e.length;
    }
    EXPECT_EQ(names, expected_table_names());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(at, kClipTableEnd);

    // Here `at` is not reset: the event clips have to continue where the first table ended, so the
    // two tables together cover the blob without a hole. The 21 entries are seven events in each
    // of three packs.
    const auto events = event_clip_table();
    ASSERT_EQ(events.size(), 21u);
    for (const ClipEntry& e : events) {
        SCOPED_TRACE(std::string(e.name));
        EXPECT_EQ(e.offset, at);
        EXPECT_EQ(e.length % 2, 0u);
        EXPECT_GE(seconds(e), 0.6);
        EXPECT_LE(seconds(e), 2.4);
        at = e.offset + e.length;
    }
    EXPECT_EQ(at, clip_blob_size()) << "the last clip ends at the end of the blob";
}

TEST(ClipTable, EveryClipTheTriggersCanAskForExistsAndIsNotSilent) {
    // Passes a clip whose peak exceeds 8000, about a quarter of the 16-bit range.
    auto loud = [](const SoundClip& c) {
        int peak = 0;
        // Joins two bytes, low one first, and the cast restores the sign: 00 E0 becomes 0xE000,
        // which is -8192, so its magnitude passes. Widening to int before abs lets -32768 be
        // negated without overflow.
        for (std::size_t i = 0; i + 1 < c.length; i += 2)
            peak = std::max(peak, std::abs(int(static_cast<std::int16_t>(c.start[i] | c.start[i + 1] << 8))));
        return peak > 8000;
    };
    for (const char* pack : {"glass", "wood", "bells"}) {
        for (const char* s : {"msg", "ui_click", "ui_close", "ui_off", "ui_on", "ui_open", "ui_pop", "ui_tab"}) {
            auto c = find_sound_clip(pack, s);
            ASSERT_TRUE(c) << pack << "/" << s;
            EXPECT_EQ(c->name, std::string(pack) + "/" + s);
            EXPECT_TRUE(loud(*c)) << c->name;
        }
        // Events go through their own lookup, which does not find the sounds of the loop above.
        for (const char* e : {"join", "leave", "live", "mute", "unmute", "deafen", "undeafen"}) {
            auto c = sound_clip_for_event(pack, e);
            ASSERT_TRUE(c) << pack << "/" << e;
            EXPECT_EQ(c->name, std::string(pack) + "/" + e);
            EXPECT_TRUE(loud(*c)) << c->name;
        }
    }
    for (const char* kp : {"mech", "soft", "wood", "type"})
        for (const char* k : {"back", "enter", "space", "k1", "k2", "k3", "k4"}) {
            auto c = find_table_clip(std::string("keys/") + kp + "/" + k);
            ASSERT_TRUE(c) << kp << "/" << k;
            EXPECT_TRUE(loud(*c)) << c->name;
        }
}

TEST(ClipLookups, FallBackToGlassAsThePartsSay) {
    // An unknown pack falls back to glass, and the match is case-sensitive, so "Wood" counts as
    // unknown. A sound that glass lacks too gives no clip. A pack may contain a slash: "keys/mech"
    // with "k1" finds "keys/mech/k1".
    struct Case {
        const char* pack;
        const char* sound;
        const char* clip;  // null: none
    } table_cases[] = {
        {"bells", "msg", "bells/msg"},   {"wood", "ui_tab", "wood/ui_tab"}, {"nope", "ui_tab", "glass/ui_tab"},
        {"", "ui_tab", "glass/ui_tab"},  {"Wood", "ui_on", "glass/ui_on"},  {"glass", "ui_nothing", nullptr},
        {"keys/mech", "k1", "keys/mech/k1"},
    };
    for (const auto& c : table_cases) {
        auto clip = find_sound_clip(c.pack, c.sound);
        if (!c.clip) {
            EXPECT_FALSE(clip) << c.pack << "/" << c.sound;
        } else {
            ASSERT_TRUE(clip) << c.pack << "/" << c.sound;
            EXPECT_EQ(clip->name, c.clip);
        }
    }
    // The same fallback holds for events, but "msg" is no event: it gives nothing here, although
    // find_sound_clip finds it in "bells".
    Case event_cases[] = {
        {"wood", "undeafen", "wood/undeafen"}, {"WOOD", "join", "glass/join"}, {"", "leave", "glass/leave"},
        {"glass", "viewer_join", nullptr},      {"bells", "msg", nullptr},
    };
    for (const auto& c : event_cases) {
        auto clip = sound_clip_for_event(c.pack, c.sound);
        if (!c.clip) {
            EXPECT_FALSE(clip) << c.pack << "/" << c.sound;
        } else {
            ASSERT_TRUE(clip) << c.pack << "/" << c.sound;
            EXPECT_EQ(clip->name, c.clip);
        }
    }
    // This lookup takes the full name as it stands, so a missing key is simply not found.
    EXPECT_FALSE(find_table_clip("keys/mech/k5"));
    EXPECT_FALSE(find_table_clip("keys/glass/k1")) << "typing sounds have no fallback pack";
}

}  // namespace
}  // namespace tamvex
