/*
 * Turns a message's raw content into styled, clickable text and keeps the costly steps between
 * frames. Content is split into blocks while a resolver supplies the mention names; the names
 * handed out are recorded beside the result, so a later call can ask again and reuse the result if
 * the answers still agree. A rich block's nested spans are flattened into runs that do not
 * overlap, plus click regions, and these become the spans of one text element. A region's index
 * travels as a tag on its text span and comes back with the click to pick the id. The search path
 * shares the recording and the check, but keeps its own lower-cased text.
 */
#include "ui/chat/rich_text_view.h"
#include "ui/chat/plain_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <queue>
#include <set>

#include "app/app_view.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/environment.h"
#include "app/nav/commands.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "links/link_targets.h"
#include "records/state.h"
#include "records/user.h"
#include "tfw/state.h"
#include "theme/palette.h"
#include "theme/text_family.h"
#include "ui/kit/looks.h"
#include "ui/nav/profile_card.h"
#include "ui/text/format.h"
#include "util/utf8.h"

namespace tamvex::ui {

using namespace tfw;

namespace {

// A display name of nothing but whitespace counts as unset and gives way to the login. Trimming
// serves the test alone: a display name that is used keeps its outer spaces.
std::string shown_name(const UserBrief& u) {
    return trim_unicode(u.display).empty() ? u.login : u.display;
}

// What one span adds over its bytes [start, end). An empty optional leaves the value of an outer
// layer in force, while the flags add up: strike inside italic gives both.
struct Layer {
    std::uint32_t start, end;
    std::optional<int> weight;
    std::optional<Hsla> color, background, underline;
    bool bold = false, italic = false, strike = false, mono = false;
};

// True when cutting at byte `at` splits no character: for a two-byte letter at 0, offsets 0 and 2
// pass and 1 does not. The end of the text and beyond count as starts.
bool is_char_start(const std::string& s, std::uint32_t at) {
    return at >= s.size() || !utf8_is_continuation(static_cast<unsigned char>(s[at]));
}

// The intervals covering runs visited in text order: `advance` reports those that start covering
// the run [a, b) and those that stop.
class Covering {
  public:
    template <class Interval>
    Covering(std::size_t n, Interval interval) {
        // The intervals keep their own indices and only `order_` is sorted by start, so the
        // callbacks report indices the caller can use in its own vector.
        iv_.reserve(n);
        for (std::size_t i = 0; i < n; ++i) iv_.push_back(interval(i));
        order_.resize(n);
        for (std::size_t i = 0; i < n; ++i) order_[i] = i;
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t x, std::size_t y) { return iv_[x].first < iv_[y].first; });
    }
    // Runs must come in ascending order, since `next_` never goes back. Interval [2, 5) over runs
    // [0, 2), [2, 5), [5, 9) is added at the second and removed at the third, where 5 < 9. Adding
    // comes before removing, so an empty interval, or one that ends inside the run it joined, is
    // taken out again in the same call. What stays in covers the whole run.
    template <class Add, class Remove>
    void advance(std::uint32_t a, std::uint32_t b, Add add, Remove remove) {
        for (; next_ < order_.size() && iv_[order_[next_]].first <= a; ++next_) {
            add(order_[next_]);
            ends_.push({iv_[order_[next_]].second, order_[next_]});
        }
        for (; !ends_.empty() && ends_.top().first < b; ends_.pop()) remove(ends_.top().second);
    }

  private:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> iv_;
    std::vector<std::size_t> order_;
    std::size_t next_ = 0;
    using End = std::pair<std::uint32_t, std::size_t>;
    // Smallest end on top, so the removal loop can stop at the first interval that still reaches
    // the end of the run.
    std::priority_queue<End, std::vector<End>, std::greater<>> ends_;
};

}  // namespace

// The signed-in user is tested first, as this is the one answer that sets `mentions_me`; the
// members come next, then the peer. An id found nowhere still gets a fixed placeholder name, so a
// mention has text to show.
UserMentionName RowMentionResolver::user_name(std::string_view user_id) const {
    if (user_id == me_.tid) return {shown_name(me_), true};
    auto named = [](const Member& m) {
        return UserMentionName{
            trim_unicode(std::string_view(m.display)).empty() ? std::string(m.login) : std::string(m.display),
            false};
    };
    // The first eight lookups scan the member list, which spares a row with few mentions the
    // building of a map; from the ninth on the map is used. Its keys are views into the members'
    // ids, so the server's member list must stay unchanged while this resolver is in use.
    if (server_ && ++lookups_ > 8) {
        if (members_.empty())
            for (const Member& m : server_->members) members_.try_emplace(std::string_view(m.tid), &m);
        if (auto it = members_.find(user_id); it != members_.end()) return named(*it->second);
    } else if (server_) {
        for (const Member& m : server_->members)
            if (std::string_view(m.tid) == user_id) return named(m);
    }
    if (peer_ && peer_->tid == user_id) return {shown_name(*peer_), false};
    return {"неизвестный", false};
}

std::optional<RoleMentionName> RowMentionResolver::role_name(std::int64_t role_id) const {
    if (!server_) return std::nullopt;
    for (const Role& r : server_->roles)
        if (r.id == role_id) return RoleMentionName{std::string(r.name), std::string(r.color)};
    return std::nullopt;
}

namespace {

// The names a parse asked for, so that a kept parse can be checked against today's names.
struct Answers {
    std::unordered_map<std::string, UserMentionName> users;
    std::unordered_map<std::int64_t, std::optional<RoleMentionName>> roles;
};

// Passes each question to the inner resolver once and notes the answer; a repeated id is answered
// from the notes. It holds both arguments by reference and writes to `answers_` from const
// methods, so it must not outlive either.
class RecordingResolver : public MentionResolver {
  public:
    RecordingResolver(const MentionResolver& inner, Answers& answers) : inner_(inner), answers_(answers) {}
    UserMentionName user_name(std::string_view user_id) const override {
        auto it = answers_.users.find(std::string(user_id));
        if (it == answers_.users.end())
            it = answers_.users.emplace(std::string(user_id), inner_.user_name(user_id)).first;
        return it->second;
    }
    std::optional<RoleMentionName> role_name(std::int64_t role_id) const override {
        auto it = answers_.roles.find(role_id);
        // A role that was not found is noted too, as an empty optional, so the later check sees a
        // difference once the role exists.
        if (it == answers_.roles.end()) it = answers_.roles.emplace(role_id, inner_.role_name(role_id)).first;
        return it->second;
    }

  private:
    const MentionResolver& inner_;
    Answers& answers_;
};

// Asks again for just the names the kept parse used. A text without mentions has no notes and
// passes at once; a changed name, role colour or "mentions me" flag fails it and forces a new
// parse.
bool same_answers(const Answers& kept, const MentionResolver& now) {
    for (const auto& [id, name] : kept.users) {
        const UserMentionName n = now.user_name(id);
        if (n.name != name.name || n.mentions_me != name.mentions_me) return false;
    }
    for (const auto& [id, role] : kept.roles) {
        const auto r = now.role_name(id);
        if (r.has_value() != role.has_value() || (r && (r->name != role->name || r->color != role->color)))
            return false;
    }
    return true;
}

struct KeptBlocks {
    std::string content;  // what was parsed
    bool longer = false;  // the content went on beyond it
    Answers answers;
    ShownText shown;
    // The call counter's value when the entry was last asked for; the sweep measures age by it.
    std::uint64_t used = 0;
};

// Cuts the blocks after `room` characters; true when anything was cut.
bool cut_blocks(std::vector<MessageBlock>& blocks, std::size_t room) {
    // `room` shrinks by each block that fits whole. With 8000 characters of room, blocks of 5000
    // and 4000 keep all of the first and 3000 of the second, and whatever follows is dropped.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        auto* rich = std::get_if<RichText>(&blocks[i]);
        std::string& text = rich ? rich->text : std::get<CodeBlock>(blocks[i]).code;
        const std::size_t count = utf8_count(text);
        if (count <= room) {
            room -= count;
            continue;
        }
        // Room is counted in characters but spans are in bytes, so the limit is converted before
        // the text is cut and the spans are trimmed to it. Spans left reaching past the text would
        // break the layout's offsets.
        const auto end = static_cast<std::uint32_t>(utf8_offset_of(text, room));
        text.resize(end);
        if (rich) {
            std::erase_if(rich->spans, [&](const RichSpan& s) { return s.start >= end; });
            for (RichSpan& s : rich->spans) s.end = std::min(s.end, end);
        }
        // With no room left the block would be empty, so it is dropped as well instead of staying
        // as a blank one.
        blocks.resize(room > 0 || end > 0 ? i + 1 : i);
        return true;
    }
    return false;
}

}  // namespace

std::string_view shown_content(std::string_view content) {
    if (content.size() <= kParsedBytes) return content;
    return content.substr(0, utf8_floor(content, kParsedBytes));
}

// The reference stays good until the entry is swept or replaced, and a later call for the same
// content with other names replaces it. Use it at once and do not store it.
const ShownText& cached_message_text(std::string_view content, const MentionResolver& resolver) {
    // UI thread only. An entry lives while it was asked for among the last calls, which covers
    // every row of a frame.
    static std::unordered_map<std::uint64_t, std::unique_ptr<KeptBlocks>> kept;
    static std::uint64_t clock = 0;
    constexpr std::size_t kKept = 2048;
    ++clock;
    const std::string_view parsed = shown_content(content);
    const bool longer = parsed.size() < content.size();
    // `longer` is part of the key, so a text of exactly the parsed length and a longer one with
    // the same beginning get separate entries. The hash only finds a candidate; the content is
    // compared in full before it is used.
    const std::uint64_t key = tfw::hash_mix(tfw::hash_bytes(parsed), longer);
    auto it = kept.find(key);
    if (it != kept.end() && it->second->content == parsed && it->second->longer == longer &&
        same_answers(it->second->answers, resolver)) {
        it->second->used = clock;
        return it->second->shown;
    }
    // Sweeps on a miss with a full map, dropping what the last 1024 calls did not ask for. At
    // clock 5000 an entry last used at 3975 goes and one at 3976 stays. If all are recent, the map
    // grows past 2048.
    if (kept.size() >= kKept)
        std::erase_if(kept, [&](const auto& e) { return e.second->used + kKept / 2 < clock; });
    auto entry = std::make_unique<KeptBlocks>();
    entry->content = parsed;
    entry->longer = longer;
    entry->used = clock;
    ShownText& shown = entry->shown;
    shown.blocks = split_message_blocks(parsed, RecordingResolver(resolver, entry->answers));
    // The cut must stand on the left of `||`: the other way round, a text that is already `longer`
    // would skip it and show too many characters.
    shown.cut = cut_blocks(shown.blocks, kShownChars) || longer;
    // One empty slot per block, filled when the block is drawn. The looks live and die with this
    // parse, which is why their key need not cover the text.
    shown.looks.resize(shown.blocks.size());
    auto& slot = kept[key];
    slot = std::move(entry);
    return slot->shown;
}

// Splits the whole content, without the byte and character limits of the shown text, so a search
// can match words beyond the point where the row is cut. Blocks are joined by a newline, which
// keeps a match from running across two blocks unless the needle holds one.
std::string message_plain_text(std::string_view content, const MentionResolver& resolver) {
    std::string out;
    for (const MessageBlock& b : split_message_blocks(content, resolver)) {
        if (!out.empty()) out += '\n';
        if (const auto* code = std::get_if<CodeBlock>(&b))
            out += code->code;
        else
            out += reading_text(std::get<RichText>(b));
    }
    return out;
}

bool plain_text_holds(std::string_view content, const MentionResolver& resolver, const QString& needle) {
    struct Kept {
        std::string content;
        Answers answers;
        QString lowered;
        QString needle;  // the last needle looked for, and the answer
        bool holds = false;
        std::uint64_t used = 0;
    };
    // UI thread only. Every message of the searched channel is asked for on each frame, so the
    // entries live while they were asked for among the last calls of twice their number; the sweep
    // runs again only once the map has doubled.
    static std::unordered_map<std::uint64_t, Kept> kept;
    static std::uint64_t clock = 0;
    static std::size_t sweep_at = 4096;
    ++clock;
    const std::uint64_t key = tfw::hash_bytes(content);
    auto it = kept.find(key);
    // Only changed content, changed names or a hash collision make the plain text anew; a new
    // needle alone repeats just the lookup in the kept lower-cased text.
    if (it == kept.end() || it->second.content != content || !same_answers(it->second.answers, resolver)) {
        if (kept.size() >= sweep_at) {
            // With 4096 entries at clock 10000, those last used before call 1808 are dropped. If
            // 3000 remain, the next sweep waits for 6000 entries, so a large channel does not pay
            // for a sweep on every miss.
            const std::uint64_t keep_since = clock > 2 * kept.size() ? clock - 2 * kept.size() : 0;
            std::erase_if(kept, [&](const auto& e) { return e.second.used < keep_since; });
            sweep_at = std::max<std::size_t>(4096, 2 * kept.size());
        }
        Kept fresh;
        fresh.content = content;
        const std::string plain = message_plain_text(content, RecordingResolver(resolver, fresh.answers));
        fresh.lowered = QString::fromUtf8(plain.data(), static_cast<qsizetype>(plain.size())).toLower();
        fresh.holds = fresh.lowered.contains(needle);
        fresh.needle = needle;
        it = kept.insert_or_assign(key, std::move(fresh)).first;
    } else if (it->second.needle != needle) {
        it->second.holds = it->second.lowered.contains(needle);
        it->second.needle = needle;
    }
    it->second.used = clock;
    return it->second.holds;
}

// Works in three steps: spans become layers and click regions, their edges cut the text into runs,
// and a sweep over the runs picks the look and region of each. An empty text gives no runs.
RichLayout rich_layout(const RichText& text, const std::function<bool(std::uint32_t)>& revealed) {
    const Palette& pal = palette();
    const Hsla accent = pal.accent;
    RichLayout out;
    // Hidden spoilers first: nothing inside one gets a look or a click of its own. Spoilers never
    // overlap, so the one that may hold a span is the last starting at or before it.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hidden;
    for (const RichSpan& s : text.spans)
        if (s.kind == SpanKind::Spoiler && !revealed(s.start)) hidden.emplace_back(s.start, s.end);
    std::sort(hidden.begin(), hidden.end());
    auto inside_hidden = [&](const RichSpan& s) {
        if (s.kind == SpanKind::Spoiler || hidden.empty()) return false;
        // The largest possible end in the probe puts the bound after a spoiler that starts exactly
        // at the span, so the one before it is the candidate. With [10, 20) hidden, a span [12,
        // 15) is dropped, while one that encloses the spoiler stays.
        auto it = std::upper_bound(hidden.begin(), hidden.end(), std::pair{s.start, ~std::uint32_t{0}});
        return it != hidden.begin() && s.end <= std::prev(it)->second;
    };
    std::vector<Layer> layers;
    for (const RichSpan& s : text.spans) {
        if (inside_hidden(s)) continue;
        Layer l{s.start, s.end};
        switch (s.kind) {
            case SpanKind::Bold:
                l.bold = true;
                break;
            case SpanKind::Italic:
                l.italic = true;
                break;
            case SpanKind::Strike:
                l.strike = true;
                break;
            case SpanKind::Code:
                l.mono = true;
                l.color = pal.fg;
                l.background = pal.tint(0.06f);
                break;
            case SpanKind::Spoiler:
                // A spoiler has a click region only while hidden. Its text is kept but drawn
                // transparent, so revealing it changes colours and not the text.
                if (revealed(s.start)) {
                    l.color = pal.fg;
                } else {
                    l.color = kTransparent;
                    l.background = with_alpha(pal.black, 0.55f);
                    out.regions.push_back({s.start, s.end, "spoiler:" + std::to_string(s.start)});
                }
                break;
            case SpanKind::Mention:
                l.color = s.mentions_me ? pal.fg : pal.accent_text;
                l.background = with_alpha(accent, s.mentions_me ? 0.3f : 0.16f);
                l.weight = s.mentions_me ? 600 : 500;
                if (!s.user_id.empty()) out.regions.push_back({s.start, s.end, "@tid:" + s.user_id});
                break;
            case SpanKind::RoleMention: {
                const auto packed = parse_color(s.color);
                // A role colour that cannot be parsed falls back to the common mention colour.
                const Hsla c = packed ? looks::rgb(*packed) : pal.accent_text;
                l.color = c;
                l.background = with_alpha(c, 0.16f);
                l.weight = 500;
                break;
            }
            case SpanKind::Link:
                l.color = pal.accent_text;
                l.underline = with_alpha(accent, 0.4f);
                out.regions.push_back({s.start, s.end, s.url});
                break;
        }
        layers.push_back(l);
    }
    // Outer layers come before the inner ones they contain, so the highest index covering a run is
    // the innermost. For layers [0, 20) and [5, 10) the second decides the colour of bytes 5 to
    // 10. Equal ranges keep span order, and the later one wins.
    std::stable_sort(layers.begin(), layers.end(), [](const Layer& a, const Layer& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    const auto len = static_cast<std::uint32_t>(text.text.size());
    std::vector<std::uint32_t> cuts{0, len};
    for (const Layer& l : layers) cuts.insert(cuts.end(), {l.start, l.end});
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // Edges beyond the text or inside a character are dropped, so no run holds a broken UTF-8
    // sequence. Offset 0 and the length always survive, which keeps the runs covering the whole
    // text.
    std::erase_if(cuts, [&](std::uint32_t c) { return c != 0 && (c > len || !is_char_start(text.text, c)); });
    // The layers and regions covering each run, swept in text order: among them the last layer
    // with a look sets it, and the last region takes the clicks.
    Covering layer_cover(layers.size(), [&](std::size_t i) {
        return std::pair{layers[i].start, layers[i].end};
    });
    Covering region_cover(out.regions.size(), [&](std::size_t r) {
        return std::pair{out.regions[r].start, out.regions[r].end};
    });
    // Indices of the layers now covering the run that set each property; the last element is the
    // winner. The flags are counters, so when a bold nested in another bold ends, the outer one
    // still holds.
    std::set<std::size_t> weight, color, background, underline, regions;
    int bold = 0, italic = 0, strike = 0, mono = 0;
    auto count = [&](std::size_t i, int d) {
        const Layer& l = layers[i];
        auto mark = [&](bool has, std::set<std::size_t>& set) {
            if (!has) return;
            if (d > 0)
                set.insert(i);
            else
                set.erase(i);
        };
        mark(l.weight.has_value(), weight), mark(l.color.has_value(), color);
        mark(l.background.has_value(), background), mark(l.underline.has_value(), underline);
        bold += l.bold ? d : 0, italic += l.italic ? d : 0, strike += l.strike ? d : 0,
            mono += l.mono ? d : 0;
    };
    const Hsla body = pal.fg_secondary;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        RichRun run{cuts[i], cuts[i + 1]};
        layer_cover.advance(
            run.start, run.end, [&](std::size_t l) { count(l, 1); }, [&](std::size_t l) { count(l, -1); });
        region_cover.advance(
            run.start, run.end, [&](std::size_t r) { regions.insert(r); },
            [&](std::size_t r) { regions.erase(r); });
        run.bold = bold > 0, run.italic = italic > 0, run.strike = strike > 0, run.mono = mono > 0;
        // Bold beats a mention's own weight: a bold mention is drawn at 700, not 500 or 600. With
        // neither, the weight is 400.
        run.weight = run.bold ? 700 : weight.empty() ? 400 : *layers[*weight.rbegin()].weight;
        run.color = color.empty() ? body : *layers[*color.rbegin()].color;
        if (!background.empty()) run.background = layers[*background.rbegin()].background;
        if (!underline.empty()) run.underline = layers[*underline.rbegin()].underline;
        if (!regions.empty()) run.region = static_cast<int>(*regions.rbegin());
        out.runs.push_back(run);
    }
    return out;
}

RichLayout rich_layout_for(AppView& app, std::int64_t message_id, const RichText& text) {
    const auto& revealed = app.chat.revealed_spoilers;
    return rich_layout(text, [&](std::uint32_t start) {
        return !revealed.empty() && revealed.contains({message_id, start});
    });
}

namespace {

// Leaves `made_for` at 0; the caller sets the key after storing the result.
RichLooks make_looks(AppView& app, std::int64_t message_id, const RichText& text) {
    const RichLayout layout = rich_layout_for(app, message_id, text);
    std::vector<TextSpan> spans;
    spans.reserve(layout.runs.size());
    for (const RichRun& run : layout.runs) {
        StyleRef s;
        s.font(run.mono ? "Consolas" : theme_text_family())
            .weight(run.weight)
            .italic(run.italic)
            .color(run.color);
        if (run.background) s.text_bg(*run.background);
        if (run.underline) s.underline().underline_color(*run.underline);
        if (run.strike) s.strike();
        if (run.region >= 0) s.cursor_pointer();
        // Kept beyond the frame: the family names the literal, not the frame's copy of it.
        s.s.font_family = run.mono ? std::string_view("Consolas") : std::string_view(theme_text_family());
        // The tag is the region index plus one, so 0 is free to mean text without a click: region
        // 2 travels as tag 3. The click handler takes the one off again.
        spans.push_back(
            TextSpan{.start = run.start,
                     .end = std::min<std::uint32_t>(run.end, static_cast<std::uint32_t>(text.text.size())),
                     .over = s.s,
                     .tag = static_cast<std::uint32_t>(run.region + 1)});
    }
    auto ids = std::make_shared<std::vector<std::string>>();
    for (const RichRegion& r : layout.regions) ids->push_back(r.id);
    return {0, std::make_shared<KeptSpans>(std::move(spans)), std::move(ids)};
}

// What the looks of a block depend on beside its parse: the spoilers shown and the palette.
std::uint64_t looks_key(const AppView& app, std::int64_t message_id) {
    const Palette& pal = palette();
    std::uint64_t h = 0;
    for (const Hsla& c : {pal.fg, pal.fg_secondary, pal.accent, pal.accent_text, pal.tint(0.06f)}) {
        std::uint64_t a, b;
        // Colours are hashed by their raw bytes, eight from `h` and eight from `l`, which ties
        // this to the field layout of Hsla.
        std::memcpy(&a, &c.h, 8);
        std::memcpy(&b, &c.l, 8);
        h = tfw::hash_mix(tfw::hash_mix(h, a), b);
    }
    const auto& revealed = app.chat.revealed_spoilers;
    for (auto it = revealed.lower_bound({message_id, 0}); it != revealed.end() && it->first == message_id;
         ++it)
        h = tfw::hash_mix(h, it->second);
    // Setting the lowest bit keeps the key from being 0, the value of looks not yet made.
    return h | 1;
}

}  // namespace

// With no `kept`, the looks are built on each call and only the element holds on to them. A kept
// slot must belong to this same block, since the key tells nothing about the text.
Element render_rich_text(AppView& app, std::int64_t message_id, std::uint64_t block_index,
                         const RichText& text, bool large, RichLooks* kept) {
    RichLooks made;
    RichLooks* looks = kept ? kept : &made;
    if (const std::uint64_t key = looks_key(app, message_id); looks->made_for != key || !looks->spans) {
        *looks = make_looks(app, message_id, text);
        looks->made_for = key;
    }
    Element t = tfw::text(text.text);
    // Message texts get an id from the message and block number. For a negative id the low eight
    // bits are left to the block index: -1 and block 2 give a number ending in hex ff02.
    t.id(message_id >= 0 ? idf("msgsel-", std::to_string(message_id) + "-" + std::to_string(block_index))
                         : idf("rt", (static_cast<std::uint64_t>(message_id) << 8) | block_index));
    t.spans(looks->spans);
    if (!looks->ids->empty()) {
        // The handler shares ownership of the ids, so a click still finds its own list after the
        // looks are remade. `app` is held by reference and must outlive the element. A click
        // outside the regions returns early and goes on to the parents.
        t.on_click([&app, message_id, ids = looks->ids](ClickEvent& e) {
            if (e.text_tag == 0 || e.text_tag > ids->size()) return;
            on_rich_text_click(app, message_id, (*ids)[e.text_tag - 1], e.pos);
            e.stop_propagation();
        });
    }
    return div()
        .col()
        .min_w(0)
        .text_size(large ? 40 : 15)
        .line_height(large ? 48 : 22)
        .color(palette().fg_secondary)
        .child(t);
}

}  // namespace tamvex::ui
