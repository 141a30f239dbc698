/*
 * Walks JSON text one value at a time, giving scalars, string views or steps into a container. A
 * caller peeks at the kind, then calls the matching reader; for a container it calls enter, then
 * next_member or next_element until that gives false. All share one position and one fault flag: a
 * fault moves the position to the end, so later reads find no input. Each value must be consumed
 * before its container is stepped on, and finished comes last, to catch text left over.
 */
#include "records/detail/cursor.h"

#include "util/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tamvex::detail {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// The flag is tested too, because a fault also leaves p_ at end_ and would look like a complete
// read.
bool Cursor::finished() {
    ws();
    return !bad_ && p_ == end_;
}

// Decides by the first character alone and consumes only white space, so "nope" is Null here and
// fails later in literal.
Kind Cursor::peek() {
    ws();
    if (p_ < end_) {
        switch (*p_) {
            case 'n':
                return Kind::Null;
            case 't':
            case 'f':
                return Kind::Boolean;
            case '"':
                return Kind::String;
            case '[':
                return Kind::Array;
            case '{':
                return Kind::Object;
            default:
                if (*p_ == '-' || is_digit(*p_)) return Kind::Number;
        }
    }
    fail();
    return Kind::Null;
}

void Cursor::literal(std::string_view word) {
    ws();
    if (static_cast<std::size_t>(end_ - p_) >= word.size() && std::string_view(p_, word.size()) == word)
        p_ += word.size();
    else
        fail();
}

// A fault gives false as well; only ok() tells it from a real false.
bool Cursor::boolean() {
    ws();
    if (p_ < end_ && *p_ == 't') {
        literal("true");
        return ok();
    }
    literal("false");
    return false;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF), as the value parser has it.
bool Cursor::utf8_tail(unsigned char lead) {
    int n = 0;
    // These bound the second byte only: they shut out overlong forms after E0 and F0, surrogates
    // after ED and values past the limit after F4.
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return false;
    }
    // The lead byte is still unread, so n tail bytes need n + 1 bytes left.
    if (end_ - p_ <= n) return false;
    for (int k = 1; k <= n; ++k) {
        const auto c = static_cast<unsigned char>(p_[k]);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
    }
    p_ += n + 1;
    return true;
}

// The view points into the source text when there is no escape, otherwise into buf, where the next
// use of buf overwrites it.
std::string_view Cursor::string_into(std::string& buf) {
    ws();
    if (p_ >= end_ || *p_ != '"') {
        fail();
        return {};
    }
    ++p_;
    const char* start = p_;
    // Most texts hold no escape: they are viewed in place.
    while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            std::string_view out(start, static_cast<std::size_t>(p_ - start));
            ++p_;
            return out;
        }
        if (c == '\\') break;
        if (c < 0x20) {
            fail();
            return {};
        }
        if (c < 0x80)
            ++p_;
        else if (!utf8_tail(c)) {
            fail();
            return {};
        }
    }
    // At the first backslash the plain part is copied and decoding goes on from there. If the text
    // ran out instead, the loop below is skipped and the read fails.
    buf.assign(start, p_);
    while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            ++p_;
            return buf;
        }
        // Leaving this loop by break is a fault; the good exit is the closing quote.
        if (c < 0x20) break;
        if (c >= 0x80) {
            const char* at = p_;
            if (!utf8_tail(c)) break;
            buf.append(at, p_);
            continue;
        }
        if (c != '\\') {
            buf.push_back(static_cast<char>(c));
            ++p_;
            continue;
        }
        if (end_ - p_ < 2) break;
        const char e = p_[1];
        p_ += 2;
        switch (e) {
            case '"':
            case '\\':
            case '/':
                buf.push_back(e);
                continue;
            case 'b':
                buf.push_back('\b');
                continue;
            case 'f':
                buf.push_back('\f');
                continue;
            case 'n':
                buf.push_back('\n');
                continue;
            case 'r':
                buf.push_back('\r');
                continue;
            case 't':
                buf.push_back('\t');
                continue;
            case 'u':
                // Leaves only the switch; the four hex digits are read below.
                break;
            default:
                fail();
                return {};
        }
        auto hex4 = [this]() -> int {
            if (end_ - p_ < 4) return -1;
            int v = 0;
            for (int k = 0; k < 4; ++k) {
                const int d = hex_digit(p_[k]);
                if (d < 0) return -1;
                v = v * 16 + d;
            }
            p_ += 4;
            return v;
        };
        const int u = hex4();
        if (u < 0) break;
        char32_t cp = static_cast<char32_t>(u);
        // A low surrogate is valid only right after a high one.
        if (u >= 0xDC00 && u <= 0xDFFF) break;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') break;
            p_ += 2;
            const int low = hex4();
            // A failed hex4 gives -1, which this range test rejects too.
            if (low < 0xDC00 || low > 0xDFFF) break;
            // In hex, D83D and DE00 give 10000 + (3D << 10) + 200 = 1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
        }
        utf8_append(buf, cp);
    }
    fail();
    return {};
}

Json Cursor::number() {
    ws();
    const char* start = p_;
    const bool negative = p_ < end_ && *p_ == '-';
    if (negative) ++p_;
    // A leading zero ends the integer part: 01 yields 0 and leaves the 1 for the caller to trip
    // over.
    if (p_ < end_ && *p_ == '0') {
        ++p_;
    } else if (p_ < end_ && is_digit(*p_)) {
        while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
        fail();
        return nullptr;
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        if (p_ >= end_ || !is_digit(*p_)) {
            fail();
            return nullptr;
        }
        while (p_ < end_ && is_digit(*p_)) ++p_;
        integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ >= end_ || !is_digit(*p_)) {
            fail();
            return nullptr;
        }
        while (p_ < end_ && is_digit(*p_)) ++p_;
        integral = false;
    }
    if (integral) {
        // Integers that fit keep their kind; larger ones become floating point, as in the value parser.
        if (negative) {
            std::int64_t i = 0;
            if (auto r = std::from_chars(start, p_, i); r.ec == std::errc() && r.ptr == p_) return i;
        } else {
            // 18446744073709551615 still fits here; one more falls through to floating point.
            std::uint64_t u = 0;
            if (auto r = std::from_chars(start, p_, u); r.ec == std::errc() && r.ptr == p_) return u;
        }
    }
    // strtod needs a terminated text, which the source view does not promise, hence the copy.
    const std::string text(start, p_);
    const double d = std::strtod(text.c_str(), nullptr);
    // A number such as 1e400 overflows to infinity and is a fault.
    if (!std::isfinite(d)) {
        fail();
        return nullptr;
    }
    return d;
}

// The kind of bracket is not remembered; the caller's choice of next_member or next_element
// decides what closes it.
void Cursor::enter() {
    ws();
    if (p_ < end_ && (*p_ == '{' || *p_ == '['))
        ++p_;
    else
        fail();
}

// The caller sets first to true for each container, so that the first item needs no comma. For
// [4,5] the calls give true, true, false. After a trailing comma this still gives true, and
// reading the missing item then fails.
bool Cursor::next(bool& first, char close) {
    ws();
    if (bad_ || p_ >= end_) {
        fail();
        return false;
    }
    if (*p_ == close) {
        ++p_;
        return false;
    }
    if (first) {
        first = false;
        return true;
    }
    if (*p_ == ',') {
        ++p_;
        return true;
    }
    fail();
    return false;
}

bool Cursor::next_element(bool& first) {
    return next(first, ']');
}

bool Cursor::next_member(bool& first, std::string_view& key) {
    if (!next(first, '}')) return false;
    // Keys have their own buffer, so reading a string value leaves the key intact; reading a
    // nested object may overwrite it.
    key = string_into(key_scratch_);
    ws();
    if (p_ >= end_ || *p_ != ':') {
        fail();
        return false;
    }
    ++p_;
    return ok();
}

// Keeps the closing brackets still due on stack_ instead of recursing. For [[1],2] the inner list
// makes the depth 2, closes after 1, the comma asks for another value, and the outer list closes
// after 2, so max_depth gets 2.
void Cursor::skip(std::size_t* max_depth) {
    const std::size_t base = stack_.size();
    std::size_t deepest = 0;
    auto key_colon = [this] {
        std::string_view key;
        bool first = true;
        // A member after '{' or ',' reads like one more member of an open object.
        ws();
        // Empty objects are handled before this is called, so a brace here follows a comma. With
        // first fresh, next_member would take it as a proper end.
        if (p_ < end_ && *p_ == '}') {
            fail();
            return false;
        }
        return next_member(first, key);
    };
    for (;;) {
        const Kind k = peek();
        if (bad_) break;
        bool opened = false;
        switch (k) {
            case Kind::Null:
                null();
                break;
            case Kind::Boolean:
                boolean();
                break;
            case Kind::Number:
                number();
                break;
            case Kind::String:
                string();
                break;
            default: {
                const char close = k == Kind::Array ? ']' : '}';
                ++p_;
                stack_.push_back(close);
                deepest = std::max(deepest, stack_.size() - base);
                ws();
                // An empty container closes at once but has already counted, so [] has depth 1.
                if (p_ < end_ && *p_ == close) {
                    ++p_;
                    stack_.pop_back();
                } else {
                    opened = true;
                }
            }
        }
        if (bad_) break;
        if (opened) {
            // The key must be read before the loop can peek at its value.
            if (stack_.back() == '}' && !key_colon()) break;
            continue;
        }
        bool more = false;
        // After a whole value, closes every container that ends here, until a comma asks for more
        // or the starting level is reached. A lone scalar never enters this loop.
        while (stack_.size() > base) {
            ws();
            if (p_ >= end_) {
                fail();
                break;
            }
            if (*p_ == ',') {
                ++p_;
                more = stack_.back() != '}' || key_colon();
                break;
            }
            if (*p_ != stack_.back()) {
                fail();
                break;
            }
            ++p_;
            stack_.pop_back();
        }
        if (bad_ || !more) break;
    }
    // A fault can leave brackets behind; they must not reach the next skip.
    stack_.resize(base);
    if (max_depth) *max_depth = deepest;
}

}  // namespace tamvex::detail
