/*
 * Builds the predicates that compare a text's length with a limit, counting through the UTF-8
 * helpers.
 */
#include "util/text_limits.h"

#include "util/utf8.h"

namespace tamvex {

std::size_t utf16_length(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char c = utf8_decode(s, i);
        n += c.cp > 0xFFFF ? 2 : 1;
        i += c.len;
    }
    return n;
}

TextValidator text_length_validator(std::size_t max, LengthUnit unit) {
    if (unit == LengthUnit::Utf16) return [max](std::string_view s) { return utf16_length(s) <= max; };
    return [max](std::string_view s) { return utf8_count(s) <= max; };
}

TextValidator text_length_validator(LimitCell cell) {
    // A null cell sets no limit. The closure shares ownership, so the cell lives as long as the
    // validator.
    return [cell = std::move(cell)](std::string_view s) { return !cell || utf8_count(s) <= *cell; };
}

}  // namespace tamvex
