#include "ui/dialogs/dialogs.h"

#include "app/app_view.h"
#include "app/layers/commands.h"
#include "app/layers/layer.h"
#include "app/prefs/state.h"
#include "app/session/state.h"
#include "app/voice/commands.h"
#include "app/voice/mixer_panel.h"
#include "app/voice/state.h"
#include "prefs/keys.h"
#include "prefs/prefs.h"
#include "theme/palette.h"
#include "ui/kit/modal_frame.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"
#include "ui/layer_kinds.h"

#include <QString>

#include <cmath>
#include <limits>

namespace tamvex::ui {

using namespace tfw;

namespace {

// The stored gain as a whole percentage: 100 when absent or not a number, saturated, NaN 0.
std::int32_t gain_percent(const Json& prefs, const std::string& user_id, bool clamp) {
    double gain = read(prefs, pref::kVoiceGain, user_id);
    if (std::isnan(gain)) return 0;
    if (clamp) gain = std::clamp(gain, 0.0, 2.0);
    const double pct = std::round(gain * 100.0);
    if (pct >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (pct <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(pct);
}

}  // namespace

std::int32_t mixer_percent(const Json& prefs, const std::string& user_id) {
    return gain_percent(prefs, user_id, true);
}

bool mixer_muted(const Json& prefs, const std::string& user_id) {
    return read(prefs, pref::kVoiceMuted, user_id);
}

namespace {

Element slider(AppView& app, const std::string& user_id, std::size_t row, float fill, const Palette& pal) {
    // Named after the member, not the row: the strip the pointer holds stays this member's when a
    // row above goes and the rows, named by place, move up.
    Element s = div(arena_text("vmix-slider-of-" + user_id)).relative().w(150).h(26).no_shrink();
    s.child(div().absolute().top(11).left(0).right(0).h(4).bg(pal.tint(0.14f)))
        .child(div().absolute().top(11).left(0).h(4).w(pct(fill * 100)).bg(pal.accent))
        .child(div()
                   .absolute()
                   .top(4)
                   .left(pct(fill * 100))
                   .margin(0, 0, 0, -6)
                   .w(12)
                   .h(18)
                   .bg(pal.white)
                   .border(1, pal.tint(0.35f)));
    // The slider keeps the pointer while the button is held: past its ends it gives the end step.
    Element strip = div().absolute().inset(0).row().holds_pointer();
    for (std::int32_t i = 0; i <= 20; ++i) {
        // Row index, not the user id: ids that are not numbers would all give the same element id.
        strip.child(div(indexed_id("vmix", row * 100 + std::size_t(i)))
                        .flex1()
                        .basis(0)
                        .h_full()
                        .cursor_pointer()
                        .on_mouse_down([&app, user_id, i](MouseEvent& e) {
                            if (e.button != Qt::LeftButton) return;
                            e.stop_propagation();
                            set_user_volume(app, user_id, 10 * i);
                        })
                        .on_mouse_move([&app, user_id, i](MouseEvent& e) {
                            if (e.button != Qt::LeftButton) return false;
                            if (gain_percent(app.prefs.prefs, user_id, false) == 10 * i) return false;
                            set_user_volume(app, user_id, 10 * i);
                            return true;
                        }));
    }
    return s.child(strip);
}

Element member_row(AppView& app, const UserBrief& user, std::size_t row, const Palette& pal) {
    const std::string name =
        QString::fromStdString(user.display).trimmed().isEmpty() ? user.login : user.display;
    const QString qname = QString::fromStdString(name);
    const QList<uint> cps = qname.toUcs4();
    const std::string letter =
        cps.isEmpty() ? std::string() : QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), 1).toStdString();
    const bool muted = mixer_muted(app.prefs.prefs, user.tid);
    const std::int32_t pct_value = mixer_percent(app.prefs.prefs, user.tid);
    const float fill = float(pct_value) / 200.f;
    return div(indexed_id("vmix-row", row))
        .row()
        .w_full()
        .items_center()
        .gap(10)
        .child(div()
                   .size(30)
                   .no_shrink()
                   .radius(9999)
                   .center()
                   .bg(with_alpha(pal.accent, 0.25f))
                   .text_size(12)
                   .weight(700)
                   .color(pal.on_accent_tint())
                   .child(text(letter)))
        .child(
            div().flex1().basis(0).min_w(0).text_size(13).color(pal.fg).child(text(name).nowrap().ellipsis()))
        // The click is the member's box's, as the slider's strip is: a press on one member's chip
        // released on the next one's, slid up in its place, clicks neither. The chip stays the Tab
        // stop, its Enter the box's click.
        .child(div(arena_text("vmix-mute-of-" + user.tid))
                   .row()
                   .flex1()
                   .basis(pct(0))
                   .on_click([&app, tid = user.tid](ClickEvent&) { toggle_user_muted(app, tid); })
                   .child(rows::settings_row(rows::Chip{indexed_id("vmix-mute", row), "Мьют", muted})
                              .focusable()))
        .child(slider(app, user.tid, row, fill, pal))
        .child(div()
                   .w(44)
                   .no_shrink()
                   .text_size(11)
                   .weight(700)
                   .color(muted ? pal.fg_dim : pal.fg)
                   .child(text(std::to_string(pct_value) + "%").id(indexed_id("vmix-pct", row))));
}

}  // namespace

std::optional<Element> render_voice_mixer(AppView& app, Window&, const Layer& layer) {
    const auto* mixer = layer.get_if<VoiceMixer>();
    if (!mixer) return std::nullopt;
    // Left or moved to another channel: the frame's first step closes it.
    if (app.voice.voice_channel != mixer->channel_id) return std::nullopt;
    const Palette& pal = palette();
    Element body = div("vmix-body").col().w_full().gap(10);
    std::size_t row = 0;
    if (auto it = app.voice.voice_states.find(mixer->channel_id); it != app.voice.voice_states.end())
        for (const VoiceMember& m : it->second)
            if (m.user.tid != app.session.me.tid) body.child(member_row(app, m.user, row++, pal));
    if (row == 0) body.child(rows::settings_row(rows::Hint{"В канале никого, кроме тебя."}));
    // The stage's button that opens it is "voice-mixer": the dialog's elements are named apart.
    return render_modal_frame({.id = "vmix-dlg",
                               .serial = layer.id,
                               .width = 480,
                               .title = "Громкость участников",
                               .body = body,
                               .close = [&app] { close_modal(app, "voice-mixer"); }});
}

void register_voice_mixer_layers() {
    register_layer_kind<VoiceMixer>({.element_id = "vmix-dlg",
                                     .group = LayerGroup::Modal,
                                     .draw_order = 5,
                                     .escape_rank = 13,
                                     .view = &render_voice_mixer});
}

}  // namespace tamvex::ui
