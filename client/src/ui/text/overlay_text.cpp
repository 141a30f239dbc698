/*
 * Prepares small texts for the popups: cache keys, GIF ids, one-line previews and sizes read from
 * links. The GIF search first blanks code spans in a copy of the message, then walks it word by
 * word and asks the link parser about each word until enough ids are found.
 */
#include "ui/text/overlay_text.h"

#include <algorithm>

#include "records/json_values.h"
#include "records/read.h"
#include "links/gif_links.h"
#include "util/utf8.h"

namespace tamvex::ui {

namespace {

constexpr std::size_t kMaxGifIds = 4;

// The text with code spans (and their backticks) turned into spaces, one per character; a line feed
// ends a span.
std::string blank_code_spans(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_span = false;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8_decode(text, i);
        if (c.cp == U'`') {
            out += ' ';
            // A backtick that is never closed blanks the rest of its line.
            in_span = !in_span;
        } else if (in_span) {
            out += ' ';
            if (c.cp == U'\n') in_span = false;
        } else {
            out.append(text.substr(i, c.len));
        }
        i += c.len;
    }
    return out;
}

std::int64_t size_part(std::string_view part) {
    return parse_i64_decimal(trim_ws(part)).value_or(0);
}

}  // namespace

std::string pipe_key(std::string_view text, std::optional<std::int64_t> number) {
    std::string key(text);
    key += '|';
    // The bar is written either way, so a missing number ("42|") differs from zero ("42|0").
    if (number) key += std::to_string(*number);
    return key;
}

std::vector<std::string> message_gif_ids(std::string_view text) {
    // Every GIF link starts so; most messages hold none and are not walked word by word.
    if (text.find("https://") == std::string_view::npos) return {};
    const std::string copy = blank_code_spans(text);
    // The words below are views into copy, which must outlive them.
    const std::string_view s = copy;
    std::vector<std::string> ids;
    std::size_t word_start = std::string_view::npos;
    // Ends the current word before end, if one is open, and adds its id when new. Clearing
    // word_start makes further spaces do nothing.
    auto take = [&](std::size_t end) {
        if (word_start == std::string_view::npos) return;
        auto id = links::gif_id_from_link(s.substr(word_start, end - word_start));
        word_start = std::string_view::npos;
        if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(std::move(*id));
    };
    for (std::size_t i = 0; i < s.size() && ids.size() < kMaxGifIds;) {
        const Utf8Char c = utf8_decode(s, i);
        if (is_unicode_space(c.cp))
            take(i);
        else if (word_start == std::string_view::npos)
            word_start = i;
        i += c.len;
    }
    // The last word has no space behind it to end it.
    if (ids.size() < kMaxGifIds) take(s.size());
    return ids;
}

std::string truncate_one_line(std::string_view text, std::size_t max) {
    // The limit counts characters, the cut is in bytes: "абвг" with max 3 is cut at byte 6 of 8
    // and gets the ellipsis on top. A text of exactly max characters stays whole.
    const std::size_t cut = utf8_offset_of(text, max);
    std::string out(text.substr(0, cut));
    std::replace(out.begin(), out.end(), '\n', ' ');
    if (cut < text.size()) out += "…";
    return out;
}

// A link ending in "#480x270" gives 480 and 270; without a "#", or an "x" after it, both are 0.
std::pair<std::int64_t, std::int64_t> link_fragment_size(std::string_view link) {
    const std::size_t hash = link.rfind('#');
    if (hash == std::string_view::npos) return {0, 0};
    const std::string_view frag = link.substr(hash + 1);
    const std::size_t x = frag.find('x');
    if (x == std::string_view::npos) return {0, 0};
    return {size_part(frag.substr(0, x)), size_part(frag.substr(x + 1))};
}

}  // namespace tamvex::ui
