/*
 * Keeps direction marks inside outside texts from reordering what stands beside them. Both public
 * functions walk the text one decoded character at a time and copy the original bytes of whatever
 * they keep.
 */
#include "util/bidi.h"

#include "util/utf8.h"

#include <cstdio>

namespace tamvex {

namespace {

constexpr char32_t kFsi = 0x2068, kPdi = 0x2069;

bool opens_isolate(char32_t c) {
    return c >= 0x2066 && c <= 0x2068;
}

}  // namespace

bool is_bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

std::string isolated(std::string_view name) {
    std::string out;
    // The opening and closing marks take three bytes each in UTF-8.
    out.reserve(name.size() + 6);
    utf8_append(out, kFsi);
    // Counts the isolates the name itself has opened; ours is not included.
    std::size_t open = 0;
    for (std::size_t i = 0; i < name.size();) {
        const auto [c, len] = utf8_decode(name, i);
        if (c == kPdi) {
            if (open == 0) {  // would close our isolate and free what follows in the name
                i += len;
                continue;
            }
            --open;
        } else if (opens_isolate(c)) {
            ++open;
        }
        out.append(name.substr(i, len));
        i += len;
    }
    // A name with one unclosed U+2067 ends in two U+2069: the first closes its own isolate, the
    // second ours.
    for (; open > 0; --open) utf8_append(out, kPdi);
    utf8_append(out, kPdi);
    return out;
}

std::string shown_link(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (std::size_t i = 0; i < url.size();) {
        const auto [c, len] = utf8_decode(url, i);
        if (is_bidi_control(c)) {
            // U+202E is the bytes E2 80 AE, so it is shown as "%E2%80%AE".
            for (std::size_t k = 0; k < len; ++k) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(url[i + k]));
                out += hex;
            }
        } else {
            out.append(url.substr(i, len));
        }
        i += len;
    }
    return out;
}

}  // namespace tamvex
