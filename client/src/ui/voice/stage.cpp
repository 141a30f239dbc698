// The voice stage: the header, the member cards and stream tiles in a grid or around one enlarged
// tile, the faint accent grid behind them and the control bar.
#include "app/app_view.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/streams/state.h"
#include "app/voice/state.h"
#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/kit/action_buttons.h"
#include "ui/kit/badges.h"
#include "ui/kit/editor.h"
#include "ui/kit/stream_buttons.h"
#include "ui/kit/widgets.h"
#include "ui/text/stream_tiles.h"
#include "ui/voice/voice_looks.h"
#include "ui/voice/voice_stage.h"

#include "tfw/paint.h"
#include "tfw/state.h"
#include "tfw/window.h"

#include <QBrush>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tamvex::ui {

using namespace tfw;

namespace {

std::uint32_t json_u32(const Json& obj, const char* key) {
    if (!obj.is_object()) return 0;
    auto it = obj.find(key);
    if (it == obj.end()) return 0;
    if (it->is_number_unsigned()) return std::uint32_t(std::min<std::uint64_t>(it->get<std::uint64_t>(), UINT32_MAX));
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return std::uint32_t(std::min<std::int64_t>(it->get<std::int64_t>(), UINT32_MAX));
    return 0;
}

std::int64_t json_i64(const Json& obj, const char* key) {
    if (!obj.is_object()) return 0;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) return 0;
    return it->get<std::int64_t>();
}


bool sharing_in(const AppView& app, std::int64_t channel_id) {
    const ScreenSession* s = app.streams.screen_session.get();
    return s && s->active.load() && s->voice_channel_id == channel_id;
}

std::vector<const Json*> channel_streams(const AppView& app, std::int64_t channel_id) {
    const ScreenSession* s = app.streams.screen_session.get();
    // While the link is down the share has no main id, yet its stream is still listed: it stays the
    // own tile, not one to watch.
    const std::uint32_t own = s ? s->announced_stream_id() : 0;
    std::vector<const Json*> out;
    for (const auto& [id, stream] : app.voice.streams)
        if (json_i64(stream, "channel_id") == channel_id && stream.is_object() &&
            stream.contains("channel_id") && json_u32(stream, "id") != own)
            out.push_back(&stream);
    std::stable_sort(out.begin(), out.end(),
                     [](const Json* a, const Json* b) { return json_u32(*a, "id") < json_u32(*b, "id"); });
    return out;
}

std::string stream_key(const Json& s) { return "stream:" + std::to_string(json_u32(s, "id")); }

const std::vector<VoiceMember>* channel_members(const AppView& app, std::int64_t channel_id) {
    auto it = app.voice.voice_states.find(channel_id);
    return it == app.voice.voice_states.end() ? nullptr : &it->second;
}

// Whether the stored focus still names a tile of the channel's stage.
bool focused_tile_here(const AppView& app, std::int64_t channel_id, const std::string& k) {
    if (k == kOwnScreenTile && sharing_in(app, channel_id)) return true;
    if (const auto* members = channel_members(app, channel_id))
        for (const VoiceMember& m : *members)
            if (k == member_tile_key(m.user.tid)) return true;
    for (const Json* s : channel_streams(app, channel_id))
        if (k == stream_key(*s)) return true;
    return false;
}

constexpr int kLineStep = 22;

// One 22 px cell of the grid: a line along its top and its left edge, the corner where they
// cross covered twice, as two lines drawn over each other would be.
const QImage& stage_line_tile(QRgb line) {
    static QImage tile;
    static QRgb made_for = 0;
    if (tile.isNull() || made_for != line) {
        const QColor c = QColor::fromRgba(line);
        const double a = c.alphaF(), twice = 1 - (1 - a) * (1 - a);
        tile = QImage(kLineStep, kLineStep, QImage::Format_ARGB32_Premultiplied);
        tile.fill(Qt::transparent);
        QColor edge = c, cross = c;
        cross.setAlphaF(float(twice));
        for (int i = 1; i < kLineStep; ++i) {
            tile.setPixelColor(i, 0, edge);
            tile.setPixelColor(0, i, edge);
        }
        tile.setPixelColor(0, 0, cross);
        made_for = line;
    }
    return tile;
}

// The grid in one textured fill instead of one fill per line: each fill of a tall area costs the
// raster engine a hand-over to its worker threads, and the stage has dozens of lines. Under a
// ring step's part that fill goes in bands, for the same reason.
void paint_stage_lines(QPainter& p, const QRectF& r, Hsla line, int cols, int rows) {
    if (cols <= 0 || rows <= 0 || line.a <= 0) return;
    const QRectF area(r.left(), r.top(), std::min(r.width(), double((cols - 1) * kLineStep + 1)),
                      std::min(r.height(), double((rows - 1) * kLineStep + 1)));
    QBrush brush(stage_line_tile(to_qcolor(line).rgba()));
    brush.setTransform(QTransform::fromTranslate(r.left(), r.top()));
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    tfw::fill_within_clip(p, area, brush);
}

}  // namespace

StageGrid stage_grid(float viewport_w, float viewport_h, bool side_panel, std::size_t tiles) {
    StageGrid g;
    const float side = side_panel ? 240.f : 0.f;
    const float a = std::max(viewport_w - 312.f - side, 180.f);
    g.content_w = std::max(a - 32.f, 120.f);
    const float n = float(std::max<std::size_t>(tiles, 1));
    const float fit = std::max(std::floor((g.content_w + 10.f) / 350.f), 1.f);
    g.cols = int(std::min(n, fit));
    const float tile = std::floor((g.content_w - float(g.cols - 1) * 10.f) / float(g.cols));
    g.card_w = std::max(tile - 2.f, 100.f);
    g.card_h = std::max(g.card_w * 9.f / 16.f, 160.f);
    g.focus_h = std::max(viewport_h - 388.f, 200.f);
    g.vertical_lines = int(std::min(std::ceil(a / 22.f) + 1.f, 240.f));
    g.horizontal_lines = int(std::min(std::ceil(viewport_h / 22.f) + 1.f, 150.f));
    return g;
}

Element render_voice_stage(AppView& app, Window& window, std::int64_t channel_id) {
    const QSizeF size = window.logical_size();
    return render_voice_stage(app, channel_id, float(size.width()), float(size.height()));
}

void drop_gone_focused_tile(AppView& app) {
    std::optional<std::string>& stored = app.streams.focused_tile;
    if (!stored || !app.servers.current_channel) return;
    const std::int64_t channel_id = *app.servers.current_channel;
    const ServerChannel sc = channel_id < kFirstDmChannel ? app.servers.find_channel(channel_id) : ServerChannel{};
    if (!sc.channel || sc.channel->kind != "voice") return;
    if (!focused_tile_here(app, channel_id, *stored)) stored.reset();
}

Element render_voice_stage(AppView& app, std::int64_t channel_id, float viewport_w, float viewport_h) {
    const Palette& pal = palette();
    const ServerChannel found = app.servers.find_channel(channel_id);
    const std::string_view title = found.channel ? std::string_view(found.channel->name) : "Голосовой канал";

    const bool sharing = sharing_in(app, channel_id);
    const std::vector<const Json*> streams = channel_streams(app, channel_id);
    std::vector<VoiceMember> members;
    if (auto it = app.voice.voice_states.find(channel_id); it != app.voice.voice_states.end()) members = it->second;

    // A stored focus that names nothing here any more counts for nothing (the frame step drops it).
    std::optional<std::string> stored = app.streams.focused_tile;
    if (stored && !focused_tile_here(app, channel_id, *stored)) stored.reset();
    std::optional<std::string> focus;
    if (stored && stored->starts_with("stream:")) focus = stored;
    if (!focus && !stored) {
        for (const auto& [id, r] : app.streams.watched) {
            if (!r || !r->running()) continue;
            if (std::any_of(streams.begin(), streams.end(), [&](const Json* s) { return json_u32(*s, "id") == r->stream_id(); })) {
                focus = "stream:" + std::to_string(r->stream_id());
                break;
            }
        }
    }
    if (!focus) {
        std::vector<std::string> tids;
        for (const VoiceMember& m : members) tids.push_back(m.user.tid);
        focus = resolve_stream_tile_key(tids, app.session.me.tid, sharing, stored);
    }

    const bool side = app.servers.member_list_visible && app.servers.current_server.has_value();
    const StageGrid g = stage_grid(viewport_w, viewport_h, side, streams.size() + members.size());

    Element content = div().col().gap(10);
    if (members.empty() && streams.empty() && !sharing)
        content.child(text("В канале никого — зайди в голос").text_size(14).color(pal.fg_dim));
    if (!focus) {
        // The cards are the rows their menus stand by: the boxes around them have no id of their own.
        Element grid = div().row().wrap().gap(10);
        for (const Json* s : streams) grid.child(render_remote_stream_tile(app, *s, g.card_w, g.card_h));
        for (const VoiceMember& m : members)
            grid.child(render_voice_member_card(app, channel_id, m, g.card_w, g.card_h, 80));
        content.child(std::move(grid));
    } else {
        const std::string& key = *focus;
        std::optional<Element> big;
        if (key == kOwnScreenTile) {
            big = render_own_stream_tile(app, g.content_w, g.focus_h);
        } else {
            for (const VoiceMember& m : members)
                if (key == member_tile_key(m.user.tid)) {
                    big = render_voice_member_card(app, channel_id, m, g.content_w, g.focus_h, 120);
                    break;
                }
            if (!big)
                for (const Json* s : streams)
                    if (key == stream_key(*s)) {
                        big = render_remote_stream_tile(app, *s, g.content_w, g.focus_h);
                        break;
                    }
        }
        if (big) content.child(std::move(*big));
        const std::size_t k = (sharing ? 1 : 0) + streams.size() + members.size() - 1;
        Element row = div().row().gap(10).no_shrink();
        if (g.content_w >= float(k) * 138.f) row.justify_center().w_full();
        if (sharing && key != kOwnScreenTile) row.child(render_own_stream_tile(app, 128, 160));
        for (const Json* s : streams)
            if (stream_key(*s) != key) row.child(render_remote_stream_tile(app, *s, 128, 160));
        for (const VoiceMember& m : members)
            if (member_tile_key(m.user.tid) != key) row.child(render_voice_member_card(app, channel_id, m, 128, 160, 40));
        content.child(div("voice-stage-strip").w_full().scroll_x().child(std::move(row)));
    }

    // The faint accent grid behind everything.
    const Hsla line = with_alpha(pal.accent, 0.045f);
    Element lines = div("voice-stage-lines").absolute().inset(0).overflow_hidden().pass_through(true).bg(voice_stage_bg());
    // Keyed by all it draws from: a frame for a member's ring or the call's clock leaves the grid's
    // pixels, the whole stage's height, as they are.
    const int cols = g.vertical_lines, rows = g.horizontal_lines;
    const uint64_t drawn =
        tfw::hash_mix(tfw::hash_mix(to_qcolor(line).rgba(), uint64_t(cols)), uint64_t(rows)) | 1;
    const auto draw = [line, cols, rows](QPainter& p, const QRectF& r) {
        paint_stage_lines(p, r, line, cols, rows);
    };
    lines.child(canvas(drawn, draw).absolute().inset(0));

    Element header = div("voice-stage-header")
                         .row()
                         .h(48)
                         .no_shrink()
                         .padding(0, 16)
                         .gap(10)
                         .items_center()
                         .border_w(0, 0, 1, 0)
                         .border_color(pal.border_subtle)
                         .child(icon("speaker", 22, pal.accent))
                         // A long name keeps to one line and ends in "…", beside the whole label.
                         .child(text(title)
                                    .id("voice-stage-title")
                                    .min_w(0)
                                    .nowrap()
                                    .ellipsis()
                                    .overflow_hidden()
                                    .weight(700)
                                    .color(pal.fg))
                         .child(div("voice-stage-kind")
                                    .no_shrink()
                                    .padding(0, 0, 0, 12)
                                    .border_w(0, 0, 0, 1)
                                    .border_color(pal.tint(0.12f))
                                    .child(mono_caps_text("Голосовой канал", 10, 1.2f, pal.fg_dim)));
    Element body = div("voice-stage-body")
                       .col()
                       .relative()
                       .flex1()
                       .min_h(0)
                       .child(std::move(lines))
                       // Positioned after the grid, so that it lies on top of it.
                       .child(div("voice-stage-front")
                                  .absolute()
                                  .inset(0)
                                  .col()
                                  .child(div("voice-cards-scroll")
                                             .col()
                                             .flex1()
                                             .min_h(0)
                                             .padding(10, 16, 16, 16)
                                             .scroll_y()
                                             .child(std::move(content)))
                                  .child(render_voice_controls(app, channel_id)));
    return div("voice-stage")
        .col()
        .flex1()
        .min_w(0)
        .h(pct(100))
        .bg(content_background())
        .child(std::move(header))
        .child(std::move(body));
}

}  // namespace tamvex::ui
