#include "ui/chat/rich_text_view.h"

#include <algorithm>
#include <charconv>

#include "app/app_view.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/environment.h"
#include "app/nav/commands.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "records/state.h"
#include "records/user.h"
#include "theme/palette.h"
#include "ui/kit/looks.h"
#include "ui/nav/profile_card.h"
#include "ui/text/format.h"
#include "ui/text/link_targets.h"
#include "util/utf8.h"

namespace tamvex::ui {

using namespace tfw;

namespace {

std::string shown_name(const UserBrief& u) { return trim_unicode(u.display).empty() ? u.login : u.display; }

struct Layer {
    std::uint32_t start, end;
    std::optional<int> weight;
    std::optional<Hsla> color, background, underline;
    bool bold = false, italic = false, strike = false, mono = false;
};

bool is_char_start(const std::string& s, std::uint32_t at) {
    return at >= s.size() || !utf8_is_continuation(static_cast<unsigned char>(s[at]));
}

}  // namespace

UserMentionName RowMentionResolver::user_name(std::string_view user_id) const {
    if (user_id == me_.tid) return {shown_name(me_), true};
    if (server_)
        for (const Member& m : server_->members)
            if (std::string_view(m.tid) == user_id)
                return {trim_unicode(std::string_view(m.display)).empty() ? std::string(m.login) : std::string(m.display),
                        false};
    if (peer_ && peer_->tid == user_id) return {shown_name(*peer_), false};
    return {"неизвестный", false};
}

std::optional<RoleMentionName> RowMentionResolver::role_name(std::int64_t role_id) const {
    if (!server_) return std::nullopt;
    for (const Role& r : server_->roles)
        if (r.id == role_id) return RoleMentionName{std::string(r.name), std::string(r.color)};
    return std::nullopt;
}

RichLayout rich_layout(const RichText& text, const std::function<bool(std::uint32_t)>& revealed) {
    const Palette& pal = palette();
    const Hsla accent = hsla_from_packed(theme_accent_rgb());
    RichLayout out;
    // Hidden spoilers first: nothing inside one gets a look or a click of its own.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hidden;
    for (const RichSpan& s : text.spans)
        if (s.kind == SpanKind::Spoiler && !revealed(s.start)) hidden.emplace_back(s.start, s.end);
    auto inside_hidden = [&](const RichSpan& s) {
        if (s.kind == SpanKind::Spoiler) return false;
        return std::any_of(hidden.begin(), hidden.end(),
                           [&](const auto& h) { return h.first <= s.start && s.end <= h.second; });
    };
    std::vector<Layer> layers;
    for (const RichSpan& s : text.spans) {
        if (inside_hidden(s)) continue;
        Layer l{s.start, s.end};
        switch (s.kind) {
            case SpanKind::Bold: l.bold = true; break;
            case SpanKind::Italic: l.italic = true; break;
            case SpanKind::Strike: l.strike = true; break;
            case SpanKind::Code:
                l.mono = true;
                l.color = pal.fg;
                l.background = pal.tint(0.06f);
                break;
            case SpanKind::Spoiler:
                if (revealed(s.start)) {
                    l.color = pal.fg;
                } else {
                    l.color = Hsla{0, 0, 0, 0};
                    l.background = Hsla{0, 0, 0, 0.55f};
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
                const Hsla c = packed ? hsla_from_packed(*packed) : pal.accent_text;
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
    std::stable_sort(layers.begin(), layers.end(), [](const Layer& a, const Layer& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    const auto len = static_cast<std::uint32_t>(text.text.size());
    std::vector<std::uint32_t> cuts{0, len};
    for (const Layer& l : layers) cuts.insert(cuts.end(), {l.start, l.end});
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::erase_if(cuts, [&](std::uint32_t c) { return c != 0 && (c > len || !is_char_start(text.text, c)); });
    const Hsla body = pal.fg_secondary;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        RichRun run{cuts[i], cuts[i + 1]};
        std::optional<int> weight;
        std::optional<Hsla> color;
        for (const Layer& l : layers) {
            if (l.start > run.start || l.end < run.end) continue;
            if (l.weight) weight = l.weight;
            if (l.color) color = l.color;
            if (l.background) run.background = l.background;
            if (l.underline) run.underline = l.underline;
            run.bold |= l.bold, run.italic |= l.italic, run.strike |= l.strike, run.mono |= l.mono;
        }
        run.weight = run.bold ? 700 : weight.value_or(400);
        run.color = color.value_or(body);
        for (std::size_t r = 0; r < out.regions.size(); ++r)
            if (out.regions[r].start <= run.start && run.end <= out.regions[r].end) run.region = static_cast<int>(r);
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

Element render_rich_text(AppView& app, std::int64_t message_id, std::uint64_t block_index, const RichText& text,
                         bool large) {
    const RichLayout layout = rich_layout_for(app, message_id, text);
    Element t = tfw::text(text.text);
    t.id(message_id >= 0 ? idf("msgsel-", std::to_string(message_id) + "-" + std::to_string(block_index))
                         : idf("rt", (static_cast<std::uint64_t>(message_id) << 8) | block_index));
    for (const RichRun& run : layout.runs) {
        StyleRef s;
        s.font(run.mono ? "Consolas" : "Segoe UI").weight(run.weight).italic(run.italic).color(run.color);
        if (run.background) s.text_bg(*run.background);
        if (run.underline) s.underline().underline_color(*run.underline);
        if (run.strike) s.strike();
        if (run.region >= 0) s.cursor_pointer();
        t.span(run.start, run.end, s, static_cast<std::uint32_t>(run.region + 1));
    }
    if (!layout.regions.empty()) {
        std::vector<std::string> ids;
        for (const RichRegion& r : layout.regions) ids.push_back(r.id);
        t.on_click([&app, message_id, ids = std::move(ids)](ClickEvent& e) {
            if (e.text_tag == 0 || e.text_tag > ids.size()) return;
            on_rich_text_click(app, message_id, ids[e.text_tag - 1], e.pos);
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

// A mention opens the profile card of the user it names, found among the open server's members,
// the direct messages and the friends; an unknown id still opens a card by its id.
void open_mention_profile(AppView& app, std::string tid, QPointF at) {
    std::optional<UserBrief> user;
    std::optional<std::int64_t> server;
    if (app.servers.current_server)
        if (const Server* s = app.servers.find_server(*app.servers.current_server)) {
            server = s->id;
            for (const Member& m : s->members)
                if (m.tid.view() == tid) {
                    user = user_brief_from_member(m);
                    break;
                }
        }
    for (const Dm& d : app.social.dm_list)
        if (!user && d.user.tid == tid) user = d.user;
    for (const UserBrief& f : app.social.friends)
        if (!user && f.tid == tid) user = f;
    if (!user) user = UserBrief{.tid = tid};
    open_profile_card(app, *user, float(at.x()) - 8, float(at.y()) - 8, 16, 16, server);
}

void on_rich_text_click(AppView& app, std::int64_t message_id, std::string_view id, QPointF at) {
    if (id.starts_with("spoiler:")) {
        std::string_view n = id.substr(8);
        if (n.starts_with('+')) n.remove_prefix(1);
        std::uint32_t start = 0;
        const auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), start);
        if (ec == std::errc{} && p == n.data() + n.size() && !n.empty()) {
            app.chat.revealed_spoilers.insert({message_id, start});
            app.notify();
            return;
        }
    }
    if (id.starts_with("@tid:")) {
        open_mention_profile(app, std::string(id.substr(5)), at);
        return;
    }
    open_internal_link(app, id);
}

void open_internal_link(AppView& app, std::string_view link) {
    std::visit(
        [&](const auto& target) {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, JumpToMessage>) {
                jump_to_message(app, target.channel_id, target.message_id);
            } else if constexpr (std::is_same_v<T, OpenChannelLink>) {
                const bool known = app.servers.find_channel(target.channel_id).channel ||
                                   std::any_of(app.social.dm_list.begin(), app.social.dm_list.end(),
                                               [&](const Dm& d) { return d.id == target.channel_id; });
                if (known) open_channel(app, target.channel_id);
                else app.set_status_text("Нет доступа к этому каналу (или он удалён)");
            } else if constexpr (std::is_same_v<T, JoinInvite>) {
                parse_invite_link(app, target.code);
            } else if constexpr (std::is_same_v<T, BrowseTo>) {
                if (app.env().open_url) app.env().open_url(target.url);
            } else {
                app.set_status_text("Эта ссылка не открывается из клиента");
            }
        },
        classify_link(link));
    app.notify();
}

}  // namespace tamvex::ui
