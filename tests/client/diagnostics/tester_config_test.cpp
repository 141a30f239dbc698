/*
 * Checks how the tester's settings are parsed, saved and loaded, and how failures show up in its
 * state. A table runs accepted and refused texts through the parser, and the later tests write
 * real files in a temporary folder. Loading falls back to the defaults when the file is missing or
 * broken, while a failed save leaves its message in the TesterState passed to it.
 */
#include "diagnostics/tester.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tamvex {
namespace {

namespace fs = std::filesystem;

TEST(TesterConfig, ReadsWhatItAcceptsAndRejectsTheRest) {
    // Members a row leaves out keep the defaults, so {text, true, true} expects an enabled tester
    // with the default marker and stop keys.
    struct Case {
        const char* text;
        bool ok;
        bool enabled = false;
        Hotkey key = default_marker_key();
        Hotkey stop = default_stop_key();
    };
    // Keys may be a name, an object or an array of vk, modifiers and name; the whole config may
    // also be an array of enabled, key and stop key in that order. Unknown members are skipped,
    // but a repeated known one refuses the text. The marker's vk fails at 0 and at 256, while a
    // stop key with vk 300 is taken as it is. Spaces around the JSON are fine; a byte order mark
    // or trailing text is not.
    const Case cases[] = {
        {R"({"enabled":true,"key":"F8"})", true, true, {0x77, 0, "F8"}},
        {R"({"enabled":false,"key":"F11"})", true, false, {0x7A, 0, "F11"}},
        {R"({"enabled":true,"key":{"vk":120,"modifiers":0,"name":"F9"},"stop_key":{"vk":121,"modifiers":0,"name":"F10"}})",
         true, true},
        {R"({"stop_key":[300,2,"X"],"key":[65,3,"A"],"enabled":false})",
         true,
         false,
         {65, 3, "A"},
         {300, 2, "X"}},
        {R"([true,"F9"])", true, true},
        {R"([true,"F9",{"vk":122,"modifiers":4,"name":"F11"}])",
         true,
         true,
         default_marker_key(),
         {122, 4, "F11"}},
        {R"({"enabled":false,"key":"F9","x":[1,2],"y":{"enabled":1}})", true},
        {R"(  {"enabled":false,"key":"F9"}  )", true},
        // unusable: every one of these means the defaults
        {R"({"enabled":true,"key":"f8"})", false},
        {R"({"enabled":true,"key":"F10"})", false},
        {R"({"enabled":true,"key":{"vk":0,"modifiers":0,"name":"X"}})", false},
        {R"({"enabled":true,"key":{"vk":256,"modifiers":0,"name":"X"}})", false},
        {R"({"enabled":true,"key":{"vk":65,"modifiers":16,"name":"X"}})", false},
        {R"({"enabled":true,"key":{"vk":65,"modifiers":0}})", false},
        {R"({"enabled":true,"key":{"vk":-1,"modifiers":0,"name":"X"}})", false},
        {R"({"enabled":true,"key":{"vk":65.5,"modifiers":0,"name":"X"}})", false},
        {R"({"enabled":true,"key":12})", false},
        {R"({"key":{"vk":120,"modifiers":0,"name":"F9"}})", false},
        {R"({"enabled":"yes","key":"F9"})", false},
        {R"({"enabled":true})", false},
        {R"({"enabled":true,"enabled":false,"key":"F9"})", false},
        {R"({"enabled":true,"key":{"vk":65,"vk":66,"modifiers":0,"name":"X"}})", false},
        {R"({"enabled":true,"key":"F9","stop_key":{"vk":1,"modifiers":0}})", false},
        {R"([true])", false},
        {R"([true,"F9",[121,0,"F10"],4])", false},
        {"\xEF\xBB\xBF{\"enabled\":true,\"key\":\"F9\"}", false},
        {R"({"enabled":true,"key":"F9"} x)", false},
        {R"({"enabled":true,"key":"F9"}{})", false},
        {"", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        auto r = parse_tester_config(c.text);
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        // A refused text has no value to compare, and reading r would be invalid.
        if (!r) continue;
        EXPECT_EQ(r->enabled, c.enabled) << c.text;
        EXPECT_EQ(r->key, c.key) << c.text;
        EXPECT_EQ(r->stop_key, c.stop) << c.text;
    }
}

TEST(TesterConfig, OldOrNewErrorsNameTheirCause) {
    // The number 12 fits neither the name form nor the full form. "F12" has the name form but is
    // not a known name, and the last value has the full form but a vk of 0.
    EXPECT_EQ(parse_marker_key(nlohmann::ordered_json(12)).error(),
              "data did not match any variant of untagged enum OldOrNew");
    EXPECT_EQ(parse_marker_key(nlohmann::ordered_json("F12")).error(), "unknown key");
    EXPECT_EQ(parse_marker_key(nlohmann::ordered_json::parse(R"({"vk":0,"modifiers":0,"name":""})")).error(),
              "invalid key");
}

TEST(TesterConfig, SavedCompactlyAndLoadedBackMissingOrBrokenFilesGiveDefaults) {
    char tmpl[] = "/tmp/tamvex-tester-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const fs::path folder = dir / "native-diagnostics";

    EXPECT_EQ(load_tester_config(folder), default_tester_config());
    EXPECT_FALSE(fs::exists(folder)) << "loading creates nothing";

    // Receives the error text of a failed save; it stays unset when the save works.
    TesterState state(default_tester_config(), folder);
    Config c{true, Hotkey{0x78, 2, "F9"}, default_stop_key()};
    save_tester_config(folder / "settings.json", c, state);
    // Read in binary, so the comparison covers the exact bytes: no spaces, no final newline, and
    // the members in this order.
    std::ifstream in(folder / "settings.json", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(
        text,
        R"({"enabled":true,"key":{"vk":120,"modifiers":2,"name":"F9"},"stop_key":{"vk":121,"modifiers":0,"name":"F10"}})");
    EXPECT_EQ(load_tester_config(folder), c);
    EXPECT_FALSE(state.snapshot()->error_text);

    // A text cut off halfway, as after an interrupted write, must load as the defaults and not as
    // a partly read config with enabled set.
    std::ofstream(folder / "settings.json", std::ios::trunc) << "{\"enabled\":tru";
    EXPECT_EQ(load_tester_config(folder), default_tester_config());

    // A folder that cannot be made becomes the tester's error text.
    std::ofstream(dir / "file") << "x";
    // "file" is a regular file, so no folder "sub" can be made below it and the save has to fail.
    save_tester_config(dir / "file" / "sub" / "settings.json", c, state);
    ASSERT_TRUE(state.snapshot()->error_text);
    EXPECT_EQ(state.snapshot()->error_text->rfind("Не удалось сохранить настройку: ", 0), 0u);
    fs::remove_all(dir);
}

TEST(TesterState, BrokenStateGivesNoSnapshotAndDropsErrors) {
    TesterState state(default_tester_config(), "/x");
    EXPECT_TRUE(state.snapshot());
    state.mark_broken();
    EXPECT_FALSE(state.snapshot());
    // With the state broken, setting an error must simply return, and update() reports false.
    set_tester_error(state, "dropped");
    EXPECT_FALSE(state.update([](TesterSnapshot&) {}));
}

}  // namespace
}  // namespace tamvex
