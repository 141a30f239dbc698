// The own activity list built from the helper's reply and the preferences, and its signature.
#include "activity_client/activity_list.h"

#include <gtest/gtest.h>

namespace tamvex {
namespace {

using Json = nlohmann::ordered_json;

// The hidden entry is in upper case on purpose, so that the cases below have to match "game.exe"
// without regard to ASCII case.
const Json kAllOn =
    Json::parse(R"({"activity":{"share":true,"games":true,"music":true,"hidden":["GAME.EXE"]}})");

TEST(ActivityList, BuiltFromTheSnapshotAsThePreferencesAllow) {
    struct Case {
        const char* name;
        Json prefs;
        const char* snapshot;
        const char* list;
    } cases[] = {
        {"first shown game, then media", kAllOn,
         R"({"games":[{"exe":"a.exe","name":""},{"exe":"doom.exe","name":"Doom","started_at":7},{"exe":"q.exe","name":"Quake"}],
             "media":{"playing":true,"title":"Song","app":"","artist":"Artist","album":"","duration":1000,"position":999999}})",
         R"([{"type":"game","name":"Doom","started_at":7},{"type":"music","name":"Плеер","details":"Song","playing":true,"state":"Artist","duration":1000,"position":1000}])"},
        {"hidden by ASCII case only", kAllOn,
         R"({"games":[{"exe":"game.exe","name":"Hidden"},{"exe":"game.exe ","name":"Spaced"}]})",
         R"([{"type":"game","name":"Spaced","started_at":null}])"},
        {"a non-ASCII letter's case is not folded",
         Json::parse(R"({"activity":{"share":true,"games":true,"hidden":["ИГРА.EXE"]}})"),
         R"({"games":[{"exe":"игра.exe","name":"Игра"}]})",
         R"([{"type":"game","name":"Игра","started_at":null}])"},
        {"kind watch only in lower case", kAllOn,
         R"({"media":{"playing":true,"title":"Film","kind":"Watch","app":"Кино"}})",
         R"([{"type":"music","name":"Кино","details":"Film","playing":true}])"},
        {"watch, negative position", kAllOn,
         R"({"media":{"playing":true,"title":"Film","kind":"watch","duration":500,"position":-5}})",
         R"([{"type":"watch","name":"Плеер","details":"Film","playing":true,"duration":500,"position":0}])"},
        {"a fractional or zero duration carries no times", kAllOn,
         R"({"media":{"playing":true,"title":"A","duration":215.5,"position":3}})",
         R"([{"type":"music","name":"Плеер","details":"A","playing":true}])"},
        {"not playing", kAllOn, R"({"media":{"playing":"yes","title":"A"}})", "[]"},
        {"share off", Json::parse(R"({"activity":{"share":false,"games":true,"music":true}})"),
         R"({"games":[{"name":"Doom"}]})", "[]"},
        {"preferences never set: everything is published", Json::object(),
         R"({"games":[{"name":"Doom"}],"media":{"playing":true,"title":"A"}})",
         R"([{"type":"game","name":"Doom","started_at":null},{"type":"music","name":"Плеер","details":"A","playing":true}])"},
        {"stray values count as on", Json::parse(R"({"activity":{"share":"yes","games":1}})"),
         R"({"games":[{"name":"Doom"}]})", R"([{"type":"game","name":"Doom","started_at":null}])"},
        {"games off", Json::parse(R"({"activity":{"share":true,"games":false,"music":true}})"),
         R"({"games":[{"name":"Doom"}]})", "[]"},
        {"a bare number", kAllOn, "42", "[]"},
    };
    // The expected text is parsed and dumped again, which evens out spacing but keeps the key
    // order, so fields in a different order fail.
    for (const Case& c : cases)
        EXPECT_EQ(build_activity_list(c.prefs, Json::parse(c.snapshot), true).dump(),
                  Json::parse(c.list).dump())
            << c.name;
    // The last argument overrides the preferences: even with everything switched on, false gives
    // an empty list.
    EXPECT_EQ(build_activity_list(kAllOn, Json::parse(R"({"games":[{"name":"Doom"}]})"), false),
              Json::array())
        << "invisible or not signed in";
}

// The position moves all the time during playback. Leaving it out of the signature lets a caller
// compare two lists without seeing a change at every tick, while a new title still shows up as
// one.
TEST(ActivityList, TheSignatureIgnoresOnlyThePosition) {
    const Json a = Json::parse(
        R"([{"type":"music","name":"P","details":"S","playing":true,"duration":9,"position":1}])");
    Json b = a;
    b[0]["position"] = 8;
    EXPECT_EQ(activity_signature(a), activity_signature(b));
    b[0]["details"] = "T";
    EXPECT_NE(activity_signature(a), activity_signature(b));
    EXPECT_EQ(activity_signature(Json::array()), "[]");
    // The result points into the list passed in, not at a copy, so it is valid only as long as
    // that list lives and is not changed.
    EXPECT_EQ(first_timed_entry(a), &a[0]);
}

}  // namespace
}  // namespace tamvex
