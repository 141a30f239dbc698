// The pack manager's rules without a server: each action checked against the open pack and the
// limits and turned into its one request, the name and emoji checks, and the id rule.
#include "app/stickers/pack_requests.h"

#include <gtest/gtest.h>

#include <string>

namespace tamvex::testing {
namespace {

using Json = nlohmann::ordered_json;

// The default three stickers give 12 a neighbour on each side and put 11 and 13 at the edges,
// which the move cases rely on.
Json own_pack(Json stickers = Json::parse(R"([{"id": 11}, {"id": 12}, {"id": 13}])")) {
    return Json{{"id", 7}, {"mine", true}, {"name", "Мой"}, {"stickers", std::move(stickers)}};
}

// Turns a result into text that can be compared directly. A success gives a marker that matches no
// expected message, so an action that should have been refused fails the comparison instead of
// reading a missing error.
template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
    return r ? std::string("<built>") : r.error();
}

std::string emoji_times(const char* e, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += e;
    return out;
}

// Zero stands for "no valid id". Texts may have a plus sign and leading zeros but no spaces, and a
// fraction type is refused even when whole, as with 2.0. The largest signed 64-bit value passes;
// one more, or the unsigned maximum, gives 0 and must not wrap round.
TEST(StickerPackRules, IdsAreIntegersOrDecimalTextsOfAtLeastOne) {
    const std::pair<Json, std::int64_t> cases[] = {
        {Json(42), 42},           {Json("17"), 17},     {Json("+17"), 17},   {Json("0017"), 17},
        {Json(0), 0},             {Json(-3), 0},        {Json("-3"), 0},     {Json(1.5), 0},
        {Json(2.0), 0},           {Json("1e3"), 0},     {Json(" 5"), 0},     {Json(""), 0},
        {Json("12a"), 0},         {Json(true), 0},      {Json(), 0},         {Json::array({1}), 0},
        {Json("9223372036854775807"), 9223372036854775807}, {Json("9223372036854775808"), 0},
        {Json(18446744073709551615ull), 0},
    };
    for (const auto& [v, id] : cases) EXPECT_EQ(json_positive_id(v), id) << v.dump();
    // The form with a key gives the same 0 when the key is absent.
    EXPECT_EQ(json_positive_id(Json{{"x", 1}}, "id"), 0);
}

// Typed text is treated more gently than JSON text: white space around the number is cut off,
// including the no-break and ideographic spaces. Space inside it, digits of other scripts and
// values past the signed 64-bit range are refused, here as an empty optional and not 0.
TEST(StickerPackRules, TypedPackIdsAreTrimmedSignedDecimalsAboveZero) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"42", 42},      {"  42\t", 42}, {"+42", 42},    {"\u00A042\u3000", 42}, {"007", 7},
        {"", {}},        {"+", {}},      {"-", {}},      {"0", {}},              {"-5", {}},
        {"4 2", {}},     {"12a", {}},    {"٤٢", {}},     {"9223372036854775808", {}},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(parse_pack_id_text(text), id) << text;
}

// The limit counts neither bytes nor visible characters. A Cyrillic letter is one unit though two
// bytes in UTF-8, so 48 of them fit. A cat emoji is two units, so 24 make exactly 48 and 25 make
// 50, which is refused.
TEST(StickerPackRules, NamesAreTrimmedAndCountedInUtf16Units) {
    const std::string cyr48 = emoji_times("я", 48);
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"  Котики \u3000", "Котики"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {cyr48, cyr48},
        {cyr48 + "я", std::nullopt},
        {emoji_times("😺", 24), emoji_times("😺", 24)},  // 48 units
        {emoji_times("😺", 25), std::nullopt},
    };
    for (const auto& [in, out] : cases) {
        auto r = validate_pack_name(in);
        // On a result that should have passed, the placeholder turns a refusal into a readable
        // mismatch instead of an exception.
        if (out)
            EXPECT_EQ(r.value_or("<refused>"), *out) << in;
        else
            EXPECT_EQ(error_of(r), "Название: от 1 до 48 символов") << in;
    }
}

// Clusters are what a user sees as one character, so a family joined from several emoji counts
// once. An empty text is valid, because it is how a sticker's emoji is cleared.
TEST(StickerPackRules, EmojiTextsHoldAtMostThreeClustersAndNoControlCharacters) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"  😺👋🏽❤️ ", "😺👋🏽❤️"},  // a skin tone and a variation selector stay in their clusters
        {"😺 👋", "😺 👋"},          // the space is a cluster too
        {"😺 👋 🔥", std::nullopt},
        {"😺👋🔥🎉", std::nullopt},
        {"😺\n👋", std::nullopt},
        {"😺\t👋", std::nullopt},
        {"😺\u0085", "😺"},          // trimmed as white space before the control test
        {"a\u0090", std::nullopt},
        {"   ", ""},
        {"", ""},
        {"👨‍👩‍👧‍👦", "👨‍👩‍👧‍👦"},
    };
    for (const auto& [in, out] : cases) {
        auto r = validate_sticker_emoji(in);
        if (out)
            EXPECT_EQ(r.value_or("<refused>"), *out) << in;
        else
            EXPECT_EQ(error_of(r), "Укажи не больше трёх эмодзи") << in;
    }
    // Three clusters of a letter and 70 combining marks each: more than 384 bytes.
    std::string heavy;
    // Each cluster takes 1 + 70 × 2 = 141 bytes, 423 in all. The text passes the cluster count, so
    // only a separate limit on bytes can refuse it.
    for (int i = 0; i < 3; ++i) heavy += "a" + emoji_times("\u0301", 70);
    EXPECT_FALSE(validate_sticker_emoji(heavy));
}

TEST(StickerPackRules, EachActionIsCheckedAgainstTheOpenPackAndBuiltIntoItsRequest) {
    // Both fields are texts on purpose. The id "8" is still read as 8, but "true" is not a
    // boolean, so this pack does not count as the user's own.
    const Json other{{"id", "8"}, {"mine", "true"}, {"stickers", Json::array({Json{{"id", 21}}})}};
    const Json none;
    struct Case {
        const char* what;
        StickerPackAction action;
        Json open;
        // How many packs the user already has, which only the create rows depend on.
        std::size_t own = 0;
        std::string error;  // empty: built
        std::string method, path, body;
        // Rows that leave this out expect the open pack to be loaded again. Creating and deleting
        // are the ones that name another step.
        PackFollowUp follow = PackFollowUp::ReloadSame;
    };
    // When several checks fail, the order decides the message: at 31 packs an empty name still
    // reports the limit. A move sends the complete order, so 12 moved right turns 11, 12, 13 into
    // 11, 13, 12, and a single sticker without an id blocks it. Removal needs just its own id and
    // works beside such a sticker. Installing does not require owning the pack, but its id must
    // match the open one.
    const Case cases[] = {
        {"create at 29", CreatePack{"  Новый  "}, none, 29, "", "POST", "/stickers/packs", R"({"name":"Новый"})",
         PackFollowUp::OpenCreated},
        {"create at 30", CreatePack{"Новый"}, none, 30, "Можно создать не больше 30 наборов"},
        {"create at 31 before the name", CreatePack{""}, none, 31, "Можно создать не больше 30 наборов"},
        {"create without a name", CreatePack{"  "}, none, 0, "Название: от 1 до 48 символов"},
        {"rename", RenamePack{7, " Новое "}, own_pack(), 0, "", "PATCH", "/stickers/packs/7", R"({"name":"Новое"})"},
        {"rename of a pack with a text id", RenamePack{8, "x"}, Json{{"id", "8"}, {"mine", true}}, 0, "", "PATCH",
         "/stickers/packs/8", R"({"name":"x"})"},
        {"rename another's", RenamePack{8, "x"}, other, 0, "Редактировать можно только свой набор"},
        {"rename of another id", RenamePack{9, "x"}, own_pack(), 0, "Редактировать можно только свой набор"},
        {"rename with no pack", RenamePack{7, "x"}, none, 0, "Редактировать можно только свой набор"},
        {"rename to nothing", RenamePack{7, ""}, own_pack(), 0, "Название: от 1 до 48 символов"},
        {"delete", DeletePack{7}, own_pack(), 0, "", "DELETE", "/stickers/packs/7", "{}", PackFollowUp::CloseOpen},
        {"delete another's", DeletePack{8}, other, 0, "Удалять можно только свой набор"},
        {"remove", RemoveSticker{12}, own_pack(), 0, "", "DELETE", "/stickers/12", "{}"},
        {"remove a stranger", RemoveSticker{99}, own_pack(), 0, "Стикер не принадлежит открытому набору"},
        {"remove from another's", RemoveSticker{21}, other, 0, "Стикер не принадлежит открытому набору"},
        {"move right", MoveSticker{12, 1}, own_pack(), 0, "", "PUT", "/stickers/packs/7/order", R"({"ids":[11,13,12]})"},
        {"move left", MoveSticker{12, -1}, own_pack(), 0, "", "PUT", "/stickers/packs/7/order", R"({"ids":[12,11,13]})"},
        {"move the first left", MoveSticker{11, -1}, own_pack(), 0, "Это крайний стикер"},
        {"move the last right", MoveSticker{13, 1}, own_pack(), 0, "Это крайний стикер"},
        {"move by 2", MoveSticker{12, 2}, own_pack(), 0, "Нельзя переместить этот стикер"},
        {"move by 0", MoveSticker{12, 0}, own_pack(), 0, "Нельзя переместить этот стикер"},
        {"move in a pack with a sticker without an id", MoveSticker{11, 1},
         own_pack(Json::parse(R"([{"id": 11}, {"emoji": "x"}, {"id": 13}])")), 0,
         "Сервер вернул некорректный порядок стикеров"},
        {"remove still works beside it", RemoveSticker{13},
         own_pack(Json::parse(R"([{"id": 11}, {"emoji": "x"}, {"id": 13}])")), 0, "", "DELETE", "/stickers/13", "{}"},
        {"emoji", SetStickerEmoji{11, " 😺 "}, own_pack(), 0, "", "PATCH", "/stickers/11", R"({"emoji":"😺"})"},
        {"emoji cleared", SetStickerEmoji{11, "   "}, own_pack(), 0, "", "PATCH", "/stickers/11", R"({"emoji":""})"},
        {"four emoji", SetStickerEmoji{11, "😺😺😺😺"}, own_pack(), 0, "Укажи не больше трёх эмодзи"},
        {"install another's", SetPackInstalled{8, true}, other, 0, "", "POST", "/stickers/packs/8/install", "{}"},
        {"remove another's", SetPackInstalled{8, false}, other, 0, "", "DELETE", "/stickers/packs/8/install", "{}"},
        {"install with no pack", SetPackInstalled{8, true}, none, 0, "Сначала открой набор"},
        {"install of another id", SetPackInstalled{9, true}, other, 0, "Сначала открой набор"},
    };
    for (const Case& c : cases) {
        auto r = build_sticker_pack_request(c.action, c.open, c.own);
        // A refused row ends here, because the result holds no request to look at.
        if (!c.error.empty()) {
            EXPECT_EQ(error_of(r), c.error) << c.what;
            continue;
        }
        // Stops the whole test, not just this row, since the lines below read the request through
        // r.
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ(r->method, c.method) << c.what;
        EXPECT_EQ(r->path, c.path) << c.what;
        // Compared as text, so the spacing-free form and the key order of the ordered JSON type
        // are part of what is expected.
        EXPECT_EQ(r->body.dump(), c.body) << c.what;
        EXPECT_EQ(r->follow_up, c.follow) << c.what;
    }
}

}  // namespace
}  // namespace tamvex::testing
