/*
 * Copies a text in one pass, keeping each token's marker and putting "***" in place of its value,
 * which runs to the next character accepted by is_value_end or to the end of the text.
 */
#include "util/redact.h"

namespace tamvex {

namespace {

bool is_value_end(char c) { return c == '&' || c == '#' || c == ' ' || c == '"' || c == '\'' || c == '\n'; }

}  // namespace

std::string redact_secrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // "?t=" or "&t=" starts a token value.
        if ((text[i] == '?' || text[i] == '&') && text.substr(i + 1, 2) == "t=") {
            out.append(text.substr(i, 3));
            size_t j = i + 3;
            while (j < text.size() && !is_value_end(text[j])) ++j;
            if (j > i + 3) out.append("***");
            // Resumes on the ending character itself, so its "&" can start the next match:
            // "?t=a&t=b" becomes "?t=***&t=***".
            i = j;
            continue;
        }
        if (text.substr(i, 7) == "Bearer ") {
            out.append("Bearer ");
            size_t j = i + 7;
            while (j < text.size() && !is_value_end(text[j])) ++j;
            if (j > i + 7) out.append("***");
            i = j;
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

}  // namespace tamvex
