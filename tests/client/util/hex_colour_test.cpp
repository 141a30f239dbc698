#include "util/hex_colour.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace tamvex {
namespace {

// One rule for the stored accent and the typed colour: ASCII white space around, leading "#"s,
// then exactly six hexadecimal digits.
TEST(HexColour, ReadsSixDigitsWithAsciiSpaceAround) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> want;
    };
    const Case cases[] = {
        {"#d62839", 0xD62839},
        {"##D62839", 0xD62839},
        {"12abEF", 0x12ABEF},
        {"  #12abEF ", 0x12ABEF},
        {"\t\r\n\v\f#000000\n", 0x000000},
        {"#FFFFFF", 0xFFFFFF},
        // Unicode spaces are not trimmed: a stored value must not depend on Unicode tables.
        {"\u00A0#d62839", std::nullopt},
        {"#d62839\u3000", std::nullopt},
        {"# d62839", std::nullopt},
        {"#d6 2839", std::nullopt},
        {"#d6283", std::nullopt},
        {"#d62839ff", std::nullopt},
        {"#gg0000", std::nullopt},
        {"#-12345", std::nullopt},
        {"0x1234", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"   ", std::nullopt},
        {std::string_view("#d6\0839", 7), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_hex_rgb(c.text), c.want) << '"' << c.text << '"';
}

TEST(HexColour, DigitReaderRefusesWhatDoesNotFitThirtyTwoBits) {
    EXPECT_EQ(read_hex_digits("fff"), 0xFFFu);
    EXPECT_EQ(read_hex_digits("FFFFFFFF"), 0xFFFFFFFFu);
    EXPECT_EQ(read_hex_digits("100000000"), std::nullopt);
    EXPECT_EQ(read_hex_digits(""), std::nullopt);
}

}  // namespace
}  // namespace tamvex
