/*
 * Checks JsonTrim, which shortens JSON text as it streams through, cutting long texts and long
 * lists while leaving valid JSON valid. The first three tests drive it directly through trimmed(),
 * which feeds the input in pieces of a chosen size, so that a token or a cut may fall on a piece
 * boundary. A table pins exact outputs, a large document checks the part that is kept, and random
 * documents are compared by parsed value. The last test takes such limits through
 * ApiClient::get_text against the fixture's local server.
 */
#include "net/api_client.h"
#include "net/json_trim.h"
#include "net_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <random>

namespace tamvex {
namespace {

using testing::ServerTest;
using Json = nlohmann::ordered_json;

// All pieces append to one output string and no closing call follows, so the text has to be
// complete after the last feed. substr shortens the last piece by itself. `piece` must be above
// zero, or `at` would never move on.
std::string trimmed(std::string_view in, JsonTrimLimits limits, std::size_t piece) {
    JsonTrim trim(limits);
    std::string out;
    for (std::size_t at = 0; at < in.size(); at += piece) trim.feed(in.substr(at, piece), out);
    return out;
}

TEST(JsonTrim, CutsTextsAndListsWhereverThePiecesEnd) {
    struct Case {
        const char* name;
        const char* in;
        JsonTrimLimits limits;
        const char* out;
    };
    // string_bytes counts bytes as they stand in the source, and a character begun below the limit
    // is finished: with limit 2, "aбв" keeps the one byte of a and both bytes of б, 3 in all. A
    // surrogate pair takes 12 bytes: with limit 7 its second half begins at byte 6 and both halves
    // stay, with limit 6 both go. The item limit holds for each array and object by itself, so
    // [1,[2,3,4],5,6] becomes [1,[2,3]] at 2.
    const Case cases[] = {
        {"spaces between tokens go", " { \"a\" :\n[ 1 ,\t2 ] } ", {}, R"({"a":[1,2]})"},
        {"spaces in a text stay", R"(" a  b ")", {}, R"(" a  b ")"},
        {"two words stay two", "[1 2, true  false]", {}, "[1 2,true false]"},
        {"a long array ends after its limit", "[1,[2,3,4],5,6]", {.items = 2}, "[1,[2,3]]"},
        {"an object too", R"({"a":1,"b":2,"c":3})", {.items = 2}, R"({"a":1,"b":2})"},
        {"brackets in a dropped tail's texts", R"({"a":[1,2,"],[",{"x":"}\"]"}],"b":1})", {.items = 2},
         R"({"a":[1,2],"b":1})"},
        {"a long text", R"(["abcdef","ab"])", {.string_bytes = 3}, R"(["abc","ab"])"},
        {"never within a character", "\"aбв\"", {.string_bytes = 2}, "\"aб\""},
        {"never within an escape", R"("a\nbc")", {.string_bytes = 2}, R"("a\n")"},
        {"nor a \\u escape", R"("\u00e9xyz")", {.string_bytes = 1}, R"("\u00e9")"},
        {"a pair of escapes whole", R"("\ud83d\ude00x")", {.string_bytes = 7}, R"("\ud83d\ude00")"},
        {"or not at all", R"("\ud83d\ude00x")", {.string_bytes = 6}, R"("")"},
        {"an escaped backslash is no escape", R"("\\ud83dzz")", {.string_bytes = 7}, R"("\\ud83d")"},
        {"a key is a text", R"({"abcdef":1})", {.string_bytes = 2}, R"({"ab":1})"},
        {"what is not JSON passes", "[1,}x", {}, "[1,}x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Size 1 puts a boundary between any two bytes, inside escapes and multi-byte characters
        // too; 1 << 20 passes each input whole.
        for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(1) << 20}) {
            SCOPED_TRACE(piece);
            const std::string out = trimmed(c.in, c.limits, piece);
            EXPECT_EQ(out, c.out);
            if (Json::accept(c.in)) {
                EXPECT_TRUE(Json::accept(out));
            }
        }
    }
}

TEST(JsonTrim, OnlyWhatIsKeptIsHeldAndTheRestReadsTheSame) {
    Json in = {{"name", "ok"}, {"bio", std::string(5 << 20, 'b')}, {"list", Json::array()}};
    for (int i = 0; i < 100000; ++i) in["list"].push_back({{"id", i}, {"name", "n" + std::to_string(i)}});
    const std::string text = in.dump(2);
    const std::string out = trimmed(text, {.string_bytes = 1000, .items = 300}, 16384);
    // An entry such as {"id":299,"name":"n299"} takes 24 bytes and a comma, so 300 of them need at
    // most 7,500 bytes, and the cut bio adds about 1,000.
    EXPECT_LT(out.size(), 20000u);
    const Json back = Json::parse(out);
    EXPECT_EQ(back["name"], "ok");
    EXPECT_EQ(back["bio"], std::string(1000, 'b'));
    ASSERT_EQ(back["list"].size(), 300u);
    EXPECT_EQ(back["list"][299], in["list"][299]);
}

// Random documents in random pieces: within the limits the value reads back the same, and past
// them the text is still JSON.
TEST(JsonTrim, AnyDocumentStaysJson) {
    std::mt19937 rng(64);
    const char* const words[] = {"", "a", "ключ", "\"", "\\", "\n", "😀", "]}", "[{", ",:", "\u0001", "long long text"};
    std::function<Json(int)> make = [&](int depth) -> Json {
        // Past depth 3 the choice narrows to cases 0 to 2, the scalars, which ends the recursion:
        // arrays and objects occur at depths 0 to 3 only.
        switch (depth > 3 ? rng() % 3 : rng() % 5) {
            case 0: return Json(std::string(words[rng() % std::size(words)]) + words[rng() % std::size(words)]);
            case 1: return Json(int(rng() % 2000) - 1000);
            case 2: return rng() % 2 ? Json(true) : Json(nullptr);
            case 3: {
                Json a = Json::array();
                for (unsigned i = rng() % 6; i > 0; --i) a.push_back(make(depth + 1));
                return a;
            }
            default: {
                Json o = Json::object();
                for (unsigned i = rng() % 6; i > 0; --i) o[words[rng() % std::size(words)]] = make(depth + 1);
                return o;
            }
        }
    };
    for (int round = 0; round < 400; ++round) {
        const Json doc = make(0);
        const std::string text = doc.dump(round % 2 ? 2 : -1);
        const std::size_t piece = 1 + rng() % 7;
        SCOPED_TRACE(text);
        EXPECT_EQ(Json::parse(trimmed(text, {}, piece)), doc);
        const std::string cut = trimmed(text, {.string_bytes = 1 + rng() % 4, .items = 1 + rng() % 3}, piece);
        EXPECT_TRUE(Json::accept(cut)) << cut;
    }
}

// The cap counts the reply as sent, not what the cut keeps of it.
TEST_P(ServerTest, TrimmedReplyIsCutWhileReadAndStillCapped) {
    Json list = Json::array();
    for (int i = 0; i < 200000; ++i) list.push_back(i);
    const std::string fits = Json{{"list", list}, {"text", std::string(8 << 20, 't')}}.dump();
    // With its two quotes this body is kReplyCap + 2 bytes long. A limit of 100 would keep a tiny
    // part of it, yet the call below must fail.
    const std::string over = "\"" + std::string(ApiClient::kReplyCap, 'x') + "\"";
    server->add_route("GET", "/api/vendrimoor/fits", [&](const vdrm_test::Request&) {
        vdrm_test::Response r;
        r.body = fits;
        return r;
    });
    server->add_route("GET", "/api/vendrimoor/over", [&](const vdrm_test::Request&) {
        vdrm_test::Response r;
        r.body = over;
        return r;
    });
    auto text = api->get_text("/fits", JsonTrimLimits{.string_bytes = 100, .items = 10});
    ASSERT_TRUE(text.has_value()) << text.error().user_text();
    EXPECT_EQ(*text, R"({"list":[0,1,2,3,4,5,6,7,8,9],"text":")" + std::string(100, 't') + "\"}");
    auto whole = api->get_text("/fits");
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, fits);
    auto refused = api->get_text("/over", JsonTrimLimits{.string_bytes = 100});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is_network());
}

// Run on both transports by rest_test's instantiation of ServerTest.
}  // namespace
}  // namespace tamvex
