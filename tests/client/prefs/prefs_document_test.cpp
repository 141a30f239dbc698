/*
 * Covers reading settings from the preferences document, writing values into it, ranking recent
 * emoji and stickers, cutting long lists, and working out voice limits and theme values. Readers
 * answer a missing or unusable value with a fallback, and the writer builds the objects a path
 * needs. So many tests feed in damaged documents and compare the values read or the whole dumped
 * text.
 */
#include "prefs/prefs.h"
#include "prefs/theme_values.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tamvex {
namespace {

Json parse(const char* text) {
    return Json::parse(text);
}

TEST(PrefsDocument, EmptyDocumentGivesDefaults) {
    const Json doc = Json::object();
    EXPECT_TRUE(pref_dark_theme(doc));
    EXPECT_EQ(pref_accent_color(doc), 0xD62839u);
    EXPECT_EQ(pref_anim_style(doc), "slide");
    EXPECT_EQ(pref_picker_tab(doc), "emoji");
    EXPECT_EQ(pref_gif_view(doc), "trend");
    // With nothing recorded, the list is filled from a fixed set up to the number asked for.
    EXPECT_EQ(recent_emoji_list(doc, 8),
              (std::vector<std::string>{"👍", "❤️", "😂", "🔥", "😮", "😢", "👀", "✅"}));
    // A document that is not even an object reads the same.
    EXPECT_TRUE(pref_dark_theme(Json(3)));
}

TEST(PrefsDocument, TypedReaders) {
    struct Case {
        const char* doc;
        // Only the exact text light makes theme count as light, even against ui.darkTheme. For
        // Light, ui.darkTheme decides, and without that the answer is dark.
        bool dark;
        // The colour as 0xRRGGBB. Blanks around it and extra # signs are dropped, but six digits
        // are needed, so #0f0 gives the default. With the anime style the stored accent is not
        // used; a style that is no text does not prevent its use.
        std::uint32_t accent;
    };
    const Case cases[] = {
        {R"({"theme":"light","ui":{"darkTheme":true}})", false, 0xD62839},
        {R"({"theme":"Light","ui":{"darkTheme":false}})", false, 0xD62839},
        {R"({"theme":"Light"})", true, 0xD62839},
        {R"({"ui":{"style":"anime"},"accent":"#00ff00"})", true, 0xD62839},
        {R"({"ui":{"style":"default"},"accent":"##00FF00"})", true, 0x00FF00},
        {R"({"ui":{"style":"default"},"accent":"#0f0"})", true, 0xD62839},
        {R"({"accent":"  #12abEF "})", true, 0x12ABEF},
        {R"({"ui":{"style":5},"accent":"#010203"})", true, 0x010203},
        {R"({"accent":7})", true, 0xD62839},
    };
    for (const auto& c : cases) {
        const Json doc = parse(c.doc);
        EXPECT_EQ(pref_dark_theme(doc), c.dark) << c.doc;
        EXPECT_EQ(pref_accent_color(doc), c.accent) << c.doc;
    }
    // The plural is accepted and read as sticker; GIF in capitals is not recognised and gives the
    // fallback.
    EXPECT_EQ(pref_picker_tab(parse(R"({"expr":{"tab":"stickers"}})")), "sticker");
    EXPECT_EQ(pref_picker_tab(parse(R"({"expr":{"tab":"GIF"}})")), "emoji");
    EXPECT_EQ(pref_gif_view(parse(R"({"expr":{"gifView":"favs"}})")), "favs");
    EXPECT_EQ(pref_anim_style(parse(R"({"animStyle":"pop"})")), "pop");
    EXPECT_EQ(pref_anim_style(parse(R"({"animStyle":"zoom"})")), "slide");
}

TEST(PrefsDocument, WriterReplacesWhatStandsInTheWay) {
    Json doc = parse(R"({"a":1,"expr":"text","z":2})");
    // expr holds a text, which has to give way to an object before tab can be set; its place
    // between a and z stays.
    set_pref_value(doc, {"expr", "tab"}, "gif");
    EXPECT_EQ(doc.dump(), R"({"a":1,"expr":{"tab":"gif"},"z":2})");
    set_pref_value(doc, {"a"}, 5);  // replaced in place, order kept
    EXPECT_EQ(doc.dump(), R"({"a":5,"expr":{"tab":"gif"},"z":2})");
    // An empty path changes nothing; it does not replace the whole document.
    set_pref_value(doc, {}, 9);
    EXPECT_EQ(doc.dump(), R"({"a":5,"expr":{"tab":"gif"},"z":2})");
    Json scalar = 4;
    // A document that is no object becomes one, and each missing step gets an object of its own.
    set_pref_value(scalar, {"x", "y", "z"}, true);
    EXPECT_EQ(scalar.dump(), R"({"x":{"y":{"z":true}}})");

    Json target = parse(R"({"keep":1})");
    // A path the source lacks is written as null, not skipped.
    copy_pref_path(target, parse(R"({"other":2})"), {"cats"});
    EXPECT_EQ(target.dump(), R"({"keep":1,"cats":null})");
    copy_pref_path(target, parse(R"({"cats":{"5":1}})"), {"cats"});
    EXPECT_EQ(target.dump(), R"({"keep":1,"cats":{"5":1}})");
}

TEST(PrefsDocument, RecentEmojiRanking) {
    const double day = 86'400'000.0;
    const double now = 1000 * day;
    Json doc = Json::object();
    for (int i = 0; i < 1000; ++i) record_emoji_use(doc, {"🔥"}, now);
    // The count stops at 999, though 1000 uses were recorded.
    EXPECT_EQ(doc["expr"]["recent"][0][1].get<double>(), 999.0);

    // Two uses today (score 36) beat ten uses 40 days ago (score 30); equal scores keep their order.
    doc = Json::object();
    // An entry holds the emoji, its count and the time of its last use in milliseconds. The times
    // depend on now and are filled in below.
    set_pref_value(doc, {"expr", "recent"}, parse(R"([["old",10,0],["a",1,0],["b",1,0]])"));
    doc["expr"]["recent"][0][2] = now - 40 * day;
    doc["expr"]["recent"][1][2] = now - 50 * day;
    doc["expr"]["recent"][2][2] = now - 50 * day;
    // The same emoji twice in one call counts as two uses. By the scores above a use today is
    // worth 18 and one 40 days old 3, so 2 * 18 beats 10 * 3.
    record_emoji_use(doc, {"new", "new"}, now);
    EXPECT_EQ(collect_recent_emoji(doc["expr"]["recent"]),
              (std::vector<std::string>{"new", "old", "a", "b"}));

    doc = Json::object();
    // 37 different emoji, one more than the list holds.
    for (int i = 0; i < 37; ++i) record_emoji_use(doc, {"e" + std::to_string(i)}, now + i);
    EXPECT_EQ(doc["expr"]["recent"].size(), 36u);

    // Only the first entry is usable: the others are a number, an empty list, an empty text and a
    // number in place of the emoji. The fixed set fills the remaining two places.
    const Json stored = parse(R"({"expr":{"recent":[["🔥",3,1],5,[],[""],[7,1,1]]}})");
    EXPECT_EQ(recent_emoji_list(stored, 3), (std::vector<std::string>{"🔥", "👍", "❤️"}));
    EXPECT_FALSE(parse_recent_emoji_entry(parse(R"([""])")));
    // A count that is no number reads as 0, and the entry is still kept.
    EXPECT_EQ(parse_recent_emoji_entry(parse(R"(["x","a"])"))->count, 0);
}

TEST(PrefsDocument, RecentStickers) {
    Json doc = parse(R"({"expr":{"rstk":[3,5,"x",7]}})");
    // A sticker already listed moves to the front and is not added twice; the text x is no id and
    // drops out.
    record_sticker_use(doc, 5);
    EXPECT_EQ(recent_sticker_ids(doc), (std::vector<std::int64_t>{5, 3, 7}));
    doc = Json::object();
    for (int i = 1; i <= 16; ++i) record_sticker_use(doc, i);
    // The list stood at 16 down to 1, so 99 at the front pushes out 1 and leaves 2 as the last.
    record_sticker_use(doc, 99);
    const auto ids = recent_sticker_ids(doc);
    ASSERT_EQ(ids.size(), 16u);
    EXPECT_EQ(ids.front(), 99);
    EXPECT_EQ(ids.back(), 2);
}

// A document from the server holds lists of any length; the client keeps what it would write itself.
TEST(PrefsDocument, ReadListsAreCutToWhatTheClientWrites) {
    // Each entry's value is its index, so the first one left tells which end was cut. The cut goes
    // by position alone: plain numbers are no valid emoji entries, yet 36 of them stay.
    auto numbers = [](int n) {
        Json list = Json::array();
        for (int i = 0; i < n; ++i) list.push_back(i);
        return list;
    };
    struct Case {
        const char* name;
        std::vector<std::string> path;
        int stored;
        std::size_t kept;
        // The do-not-disturb list keeps its end: 50 of 100000 start at 99950. The other two keep
        // their beginning, so 0 stays first.
        int first;  // the value of the first entry kept
    } cases[] = {
        {"dnd exceptions keep the latest", {"notify", "dndBypass"}, 100000, 50, 99950},
        {"dnd exceptions at the cap", {"notify", "dndBypass"}, 50, 50, 0},
        {"recent emoji keep the best ranked", {"expr", "recent"}, 500, 36, 0},
        {"recent stickers keep the newest", {"expr", "rstk"}, 17, 16, 0},
        {"short lists stay", {"expr", "rstk"}, 3, 3, 0},
    };
    for (const Case& c : cases) {
        Json doc = Json::object();
        doc[c.path[0]][c.path[1]] = numbers(c.stored);
        // A long list under a key without a cap must come through whole.
        doc["other"] = numbers(1000);
        cap_read_prefs(doc);
        const Json& list = doc[c.path[0]][c.path[1]];
        ASSERT_TRUE(list.is_array()) << c.name;
        EXPECT_EQ(list.size(), c.kept) << c.name;
        EXPECT_EQ(list.front().get<int>(), c.first) << c.name;
        EXPECT_EQ(doc["other"].size(), 1000u) << c.name;
    }
    // Lists of another type, or missing, are left as they are.
    for (const char* text :
         {R"({"notify":{"dndBypass":"100000000000000001"}})", R"({"notify":7})", R"([1,2])", R"({})"}) {
        // In turn: a text where the list belongs, a number where the object belongs, a document
        // that is itself a list, and an empty one that must not gain any keys.
        Json doc = parse(text);
        cap_read_prefs(doc);
        EXPECT_EQ(doc, parse(text)) << text;
    }
}

TEST(PrefsDocument, VoiceLimitsAndGains) {
    const Json doc = parse(
        R"({"nativeVoiceLimits":{"a":-31,"b":3,"c":-30,"d":0,"e":"x"},
            "volume":{"a":{"gain":5},"b":{"muted":true},"c":{"gain":0.5}}})");
    auto gain = [&](std::string_view u) { return pref_user_voice_gain(doc, u, false); };
    // Results are matched to the pairs by position. Stored limits count from -30 to 0 with both
    // ends included, so -31, 3 and the text leave a, b and e unlimited.
    const auto limits = read_voice_limits(doc, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}}, gain);
    ASSERT_EQ(limits.size(), 5u);
    EXPECT_FALSE(limits[0].limited);
    // The stored gain of 5 is held to 2.
    EXPECT_FLOAT_EQ(limits[0].gain, 2.0f);
    EXPECT_FALSE(limits[1].limited);
    EXPECT_FLOAT_EQ(limits[1].gain, 0.0f);
    EXPECT_TRUE(limits[2].limited);
    // Decibels to a linear factor: 10^(-30 / 20) is about 0.0316, and 0 dB below gives 1.
    EXPECT_NEAR(limits[2].limit, 0.0316f, 1e-4);
    EXPECT_FLOAT_EQ(limits[2].gain, 0.5f);
    EXPECT_TRUE(limits[3].limited);
    EXPECT_FLOAT_EQ(limits[3].limit, 1.0f);
    EXPECT_FALSE(limits[4].limited);
    // With the last argument true the gain is 0, although 0.5 is stored.
    EXPECT_FLOAT_EQ(pref_user_voice_gain(doc, "c", true), 0.0f);
}

TEST(ThemeValues, EnvironmentAndDocument) {
    const Json dark = parse(R"({"theme":"dark"})");
    EXPECT_FALSE(theme_values_from_prefs(dark, std::string("light")).dark);
    // When the override is given, only the exact text light means light. Light with a capital and
    // even an empty text give dark, whatever the document says; without an override the document
    // decides.
    EXPECT_TRUE(theme_values_from_prefs(parse(R"({"theme":"light"})"), std::string("Light")).dark);
    EXPECT_TRUE(theme_values_from_prefs(parse(R"({"theme":"light"})"), std::string("")).dark);
    EXPECT_FALSE(theme_values_from_prefs(parse(R"({"theme":"light"})"), std::nullopt).dark);

    const auto ascii =
        theme_values_from_prefs(parse(R"({"ui":{"style":"ascii"},"theme":"light"})"), std::nullopt);
    EXPECT_EQ(ascii.ui_style, 2);
    EXPECT_FALSE(ascii.dark);  // the kit still goes dark: the style decides there

    struct SpeedCase {
        const char* doc;
        float speed;
    };
    // Speeds are held between 0.5 and 2, and a value that is no number reads as 1.
    for (const auto& c :
         {SpeedCase{R"({"animSpeed":5})", 2.0f}, SpeedCase{R"({"animSpeed":0.1})", 0.5f},
          SpeedCase{R"({"animSpeed":"fast"})", 1.0f}, SpeedCase{R"({"animSpeed":1.5})", 1.5f}}) {
        EXPECT_FLOAT_EQ(theme_values_from_prefs(parse(c.doc), std::nullopt).anim_speed, c.speed) << c.doc;
    }
    // An unknown style name gives 0.
    EXPECT_EQ(theme_values_from_prefs(parse(R"({"animStyle":"zoom"})"), std::nullopt).anim_style, 0);
    // Turning animations off leaves the chosen style as it is; the switch has a field of its own,
    // checked next.
    EXPECT_EQ(theme_values_from_prefs(parse(R"({"animStyle":"fade","anim":false})"), std::nullopt).anim_style,
              1);
    EXPECT_FALSE(theme_values_from_prefs(parse(R"({"anim":false})"), std::nullopt).animations_on);
}

TEST(ThemeValues, EnvironmentVariableIsReadEachTime) {
    ::setenv("TAMVEX_THEME", "light", 1);
    // The variable changes twice more in this test, so a value remembered from this call would
    // fail the later checks.
    EXPECT_EQ(theme_env_override(), std::optional<std::string>("light"));
    ::setenv("TAMVEX_THEME", "\xff\xfe", 1);
    EXPECT_EQ(theme_env_override(), std::nullopt);  // not valid UTF-8: the document decides
    ::unsetenv("TAMVEX_THEME");
    EXPECT_EQ(theme_env_override(), std::nullopt);
}

}  // namespace
}  // namespace tamvex
