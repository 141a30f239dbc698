/*
 * Runs JSON text through a byte-at-a-time state machine whose state outlives each call, so a piece
 * may end inside a string, an escape or a skipped stretch. feed switches between value, string and
 * escape states and copies kept bytes through put. Past the byte limit cut_string stops the
 * copying until the closing quote; past the item limit the rest of the container is passed over
 * until its own closing bracket. The string's start is an offset into the output, so all pieces of
 * one text must go to the same output string.
 */
#include "net/json_trim.h"

#include <utility>

namespace tamvex {

namespace {

// Deeper than any reader of ours goes: the text is refused by its depth, so nothing is counted there.
constexpr std::size_t kCountedDepth = 256;

bool is_space(char b) {
    return b == ' ' || b == '\t' || b == '\n' || b == '\r';
}

bool is_structural(char b) {
    return b == '[' || b == ']' || b == '{' || b == '}' || b == ',' || b == ':' || b == '"';
}

bool is_hex(char b, std::string_view of) {
    for (char c : of)
        if (b == c) return true;
    return false;
}

}  // namespace

void JsonTrim::put(char b, std::string& out) {
    out.push_back(b);
    last_ = b;
}

void JsonTrim::cut_string(std::string& out) {
    keeping_ = false;
    // A first half of a surrogate pair alone would make the kept text unreadable.
    if (out.size() < string_start_ + 6) return;
    const std::size_t at = out.size() - 6;
    if (out[at] != '\\' || out[at + 1] != 'u' || !is_hex(out[at + 2], "dD") || !is_hex(out[at + 3], "89abAB"))
        return;
    std::size_t slashes = 0;
    while (at - slashes > string_start_ && out[at - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) out.resize(at);
}

void JsonTrim::feed(std::string_view piece, std::string& out) {
    for (const char b : piece) {
        if (in_ == In::Escape) {
            if (escape_first_) {
                escape_first_ = false;
                escape_left_ = b == 'u' ? 4 : 0;
            } else {
                --escape_left_;
            }
            if (escape_left_ <= 0) in_ = In::String;
            // No limit is checked here, so an escape once begun stays whole: with a limit of 4,
            // `abc\n` keeps 5 bytes.
            if (keeping_ && !skipping_) {
                put(b, out);
                ++string_bytes_;
            }
            continue;
        }
        if (in_ == In::String) {
            if (b == '"') {
                in_ = In::Value;
                if (!skipping_) put(b, out);
                continue;
            }
            // UTF-8 continuation bytes (10xxxxxx) do not trigger the cut, so a character begun
            // under the limit keeps its tail.
            const bool starts_char = (static_cast<unsigned char>(b) & 0xC0) != 0x80;
            if (!skipping_ && keeping_ && starts_char && string_bytes_ >= limits_.string_bytes) cut_string(out);
            if (b == '\\') {
                in_ = In::Escape;
                escape_first_ = true;
            }
            if (keeping_ && !skipping_) {
                put(b, out);
                ++string_bytes_;
            }
            continue;
        }
        if (skipping_) {
            if (b == '"') {
                in_ = In::String;
            } else if (b == '[' || b == '{') {
                ++skip_depth_;
            } else if (b == ']' || b == '}') {
                if (skip_depth_ > 0) {
                    --skip_depth_;
                    continue;
                }
                // This bracket belongs to the container that hit its limit; it is kept to balance
                // the output.
                skipping_ = false;
                if (!levels_.empty()) levels_.pop_back();
                put(b, out);
            }
            continue;
        }
        if (is_space(b)) {
            space_after_word_ = last_ != 0 && !is_structural(last_);
            continue;
        }
        // Kept once where it parts two words, so that "1 2" stays two words.
        if (std::exchange(space_after_word_, false) && !is_structural(b)) put(' ', out);
        switch (b) {
            case '"':
                put(b, out);
                in_ = In::String;
                keeping_ = true;
                string_bytes_ = 0;
                string_start_ = out.size();
                break;
            case '[':
            case '{':
                put(b, out);
                if (levels_.size() < kCountedDepth)
                    levels_.push_back(0);
                else
                    ++uncounted_;
                break;
            case ']':
            case '}':
                put(b, out);
                // Uncounted containers are the innermost ones, so they close before any counted
                // level.
                if (uncounted_ > 0)
                    --uncounted_;
                else if (!levels_.empty())
                    levels_.pop_back();
                break;
            case ',':
                // With a limit of 2, `[1,2,3]` reaches 2 at the second comma, which is dropped
                // with what follows: `[1,2]`.
                if (uncounted_ == 0 && !levels_.empty() && ++levels_.back() >= limits_.items) {
                    skipping_ = true;
                    skip_depth_ = 0;
                    break;
                }
                put(b, out);
                break;
            default:
                put(b, out);
        }
    }
}

}  // namespace tamvex
