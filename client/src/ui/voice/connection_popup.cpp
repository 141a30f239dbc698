// The voice connection popup: quality, ping, the traffic table, the call's and the session's bytes,
// the cost estimate and the low-data switch.
#include "app/app_view.h"
#include "app/prefs/state.h"
#include "app/session/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "connection/connection.h"
#include "prefs/prefs.h"
#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/kit/frame_boxes.h"
#include "ui/kit/widgets.h"
#include "ui/text/format.h"
#include "ui/voice/voice_looks.h"
#include "ui/voice/voice_stage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace tamvex::ui {

using namespace tfw;

namespace {

// Builds the connection popup afresh on each call from one statistics snapshot, the session's last
// round-trip time and the stored prefs. The render function returns nothing when the popup is
// closed or there is no connection; otherwise it grades the link, sums the traffic rows, formats
// the texts and places the box against the anchor. The helpers turn numbers or prefs into text, a
// colour or a table row and change no app state. A click on the low-data row is the one action
// here, and it goes through a voice command.
struct Preset {
    int height, fps;
    // Bits per second, not bytes: the estimate divides by 1,000,000 for Mbit/s and brings in the
    // factor 8 only for gigabytes.
    double bps;
};

Preset stream_preset(const Json& prefs) {
    const std::string_view s = read(prefs, pref::kStreamPreset);
    if (s == "low") return {480, 30, 900000};
    if (s == "high") return {720, 60, 3000000};
    if (s == "ultra") return {1080, 60, 5000000};
    // Any string other than the three above lands here, so an unknown preset is estimated as 720p
    // at 30 fps.
    return {720, 30, 1800000};
}

// Rounds to one decimal and swaps the point for the comma used in Russian text: 0.81 becomes
// "0,8".
std::string comma_decimal(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    std::string s = buf;
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

Hsla popup_bg() {
    return palette().voice_popup_bg;
}

// The name cell takes the spare width while the two figures keep 92 and 103 px. The popup's header
// row repeats these widths, so changing one place alone would shift the figures out from under
// their headings.
Element traffic_row(std::string_view name, std::string_view id, double sent, double received, bool total) {
    const Hsla dim = palette().fg_dim;
    Element row = div(id).row().w_full().items_center().text_size(12.5f);
    if (total)
        row.padding(4, 0, 0, 0)
            .border_w(1, 0, 0, 0)
            .border_color(palette().border_subtle)
            .weight(600)
            .color(palette().fg);
    else
        row.padding(2, 0).color(voice_fg_bright());
    return row
        .child(
            div().grow(1).child(text(name).font("Consolas").text_size(11).color(total ? palette().fg : dim)))
        .child(div().w(92).row().justify_end().child(text(arena_text(format_bitrate(sent)))))
        .child(div().w(103).row().justify_end().child(text(arena_text(format_bitrate(received)))));
}

}  // namespace

// The order of the tests sets the priority: a lost link hides everything else, and unconfirmed
// voice hides the ping, so a low ping cannot show the green word before voice is up.
QualityWord connection_quality(bool connected, bool voice_confirmed, std::optional<std::uint64_t> ping_ms) {
    const Palette& pal = palette();
    if (!connected) return {"нет связи", pal.red};
    if (!voice_confirmed) return {"подключение", pal.amber};
    // Both limits are inclusive and the higher one must come first: 350 ms gives the red word, 349
    // and 160 the amber one, 159 the green one. With no ping yet, both tests are skipped and the
    // result is green.
    if (ping_ms && *ping_ms >= 350) return {"плохое", pal.red};
    if (ping_ms && *ping_ms >= 160) return {"так себе", pal.amber};
    return {"хорошее", pal.green};
}

// Hours appear only from 3600 s on, and the leading field is not padded: 65 gives "1:05", 3599
// gives "59:59", 3725 gives "1:02:05".
std::string call_duration_text(std::uint64_t s) {
    char buf[48];
    if (s > 3599)
        std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", (unsigned long long)(s / 3600),
                      (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60));
    else
        std::snprintf(buf, sizeof buf, "%llu:%02llu", (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60));
    return buf;
}

// The figures come from the stored prefs alone, not from measured traffic. At the default preset
// 1,800,000 bit/s reads "1,8" Mbit/s, and 1,800,000 × 3600 / 8,000,000,000 = 0.81 reads "0,8" GB
// an hour, counting a gigabyte as 10^9 bytes.
std::string traffic_estimate_text(const Json& prefs) {
    const Preset p = stream_preset(prefs);
    return "Голос ≈ " + std::to_string(read(prefs, pref::kLowData) ? 41 : 66) +
           " кбит/с при включённом микрофоне. Стрим " + std::to_string(p.height) + "p" +
           std::to_string(p.fps) + " ≈ " + comma_decimal(p.bps / 1'000'000.0) + " Мбит/с (≈ " +
           comma_decimal(p.bps * 3600.0 / 8'000'000'000.0) +
           " ГБ/час) у стримера и каждого зрителя; фактический расход зависит от картинки.";
}

std::optional<Element> render_voice_connection_popup(AppView& app, float anchor_x, float anchor_y, float window_w,
                                                     float window_h) {
    // Both conditions have to hold before the next line, which dereferences the connection.
    if (!app.voice.connection_popup_open || !app.session.connection) return std::nullopt;
    // Held for the whole render, so the table, the total and the byte counts below all come from
    // the same reading.
    const ConnStatsSnapshot st = app.session.connection->stats_snapshot();
    const Palette& pal = palette();
    const Hsla main = pal.fg, bright = voice_fg_bright(), dim = pal.fg_dim;
    const std::optional<std::uint64_t> ping = app.session.last_rtt_ms;
    // Having a voice session is what counts as confirmed voice here; a missing ping does not lower
    // the grade.
    const QualityWord q = connection_quality(app.session.connected, app.voice.voice_session.has_value(), ping);
    const Hsla qc = q.colour;
    const std::string ping_text = ping ? std::to_string(*ping) + " мс" : "—";
    // Without a jitter figure this is an empty string, and the ping line simply ends after its
    // value.
    const std::string spread = st.jitter_ms ? " (разброс " + std::to_string(*st.jitter_ms) + " мс)" : "";
    const bool low = read(app.prefs.prefs, pref::kLowData);

    Element table = div("vc-traffic").col().w_full();
    table.child(div()
                    .row()
                    .w_full()
                    .items_center()
                    .padding(0, 0, 4, 0)
                    .text_size(11)
                    .weight(600)
                    .color(dim)
                    .child(div().grow(1).child(text("СЕЙЧАС")))
                    .child(div().w(92).row().justify_end().child(text("↑ ОТДАЁШЬ")))
                    .child(div().w(103).row().justify_end().child(text("↓ ПОЛУЧАЕШЬ"))));
    // The position in this list is the index into tx_rate and rx_rate, so the names must keep the
    // order of those arrays, and the loop bound must change with the list.
    const char* names[] = {"Голос", "Стрим — видео", "Стрим — звук", "Служебное"};
    double sent = 0, received = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        table.child(traffic_row(names[i], idf("vc-class-", i), st.tx_rate[i], st.rx_rate[i], false));
        sent += st.tx_rate[i];
        received += st.rx_rate[i];
    }
    // The total adds the raw rates and is formatted once, so it can differ slightly from the sum
    // of the rounded figures shown above it.
    table.child(traffic_row("Всего", "vc-total", sent, received, true));

    const Shadow glow{with_alpha(pal.accent, 0.85f), 0, 0, 8, 0};
    Element box = div("voice-connection-pop");
    box.col()
        .relative()
        .w(330)
        .padding(14, 16)
        .bg(popup_bg())
        .border(1, pal.border)
        .shadows(theme_popup_shadows())
        .child(div().absolute().top(-3).left(-3).size(7).bg(pal.accent).shadow(glow))
        .child(div().absolute().right(-3).bottom(-3).size(7).bg(pal.accent).shadow(glow))
        .child(div()
                   .row()
                   .items_center()
                   .gap(8)
                   .margin(0, 0, 6, 0)
                   .child(icon("signal", 18, qc))
                   .child(text("Соединение").text_size(14).weight(700).color(main))
                   .child(div().grow(1))
                   .child(text(q.word).id("vc-quality").text_size(12).weight(600).color(qc)))
        .child(div("vc-ping")
                   .row()
                   .margin(0, 0, 8, 0)
                   .text_size(13)
                   .color(bright)
                   .child(text("Пинг: "))
                   .child(text(arena_text(ping_text)).id("vc-ping-value").weight(700))
                   .child(text(arena_text(spread)).text_size(12).color(dim)))
        .child(std::move(table))
        .child(
            text(arena_text("За звонок (" + call_duration_text(st.voice_secs) + "): ↑ " +
                            format_traffic_bytes(st.voice_tx) + " · ↓ " + format_traffic_bytes(st.voice_rx)))
                .id("vc-call")
                .mt(8)
                .text_size(13)
                .color(bright))
        .child(text(arena_text("С запуска: ↑ " + format_traffic_bytes(st.tx_total) + " · ↓ " +
                               format_traffic_bytes(st.rx_total)))
                   .id("vc-totals")
                   .mt(2)
                   .text_size(13)
                   .color(bright))
        .child(text(arena_text(traffic_estimate_text(app.prefs.prefs)))
                   .id("vc-estimate")
                   .mt(8)
                   .text_size(12)
                   .color(dim))
        .child(div("vc-lowdata")
                   .row()
                   .w_full()
                   .mt(10)
                   .padding(10, 0, 0, 0)
                   .border_w(1, 0, 0, 0)
                   .border_color(pal.border_subtle)
                   .gap(8)
                   .items_start()
                   .cursor_pointer()
                   .child(div()
                              .size(16)
                              .fixed()
                              .row()
                              .center()
                              .border(1, pal.border)
                              .bg(low ? pal.accent : pal.tint(0.03f))
                              .when(low, [&pal](Element& e) { e.child(icon("check", 12, pal.white)); }))
                   .child(text("Экономия трафика — голос 24 кбит/с, для слабого интернета")
                              .grow(1)
                              .min_w(0)
                              .text_size(12.5f)
                              .line_height(17)
                              .color(bright))
                   .on_click([&app, low](ClickEvent& e) {
                       e.stop_propagation();
                       // Passes the state that was drawn, the one the user saw when clicking, not
                       // a fresh read of the pref.
                       toggle_low_data(app, low);
                   }));
    // Bottom-left corner on the anchor, held 8 px inside the window; the size is the estimate's.
    const float w = 330.f, h = 440.f;
    // The inner max keeps the upper bound from dropping below 8, which std::clamp does not allow.
    // In a 1280 px window the bound is 942; in a 300 px one it would be -38, so the box sits at 8
    // and runs over the right edge.
    const float x = std::clamp(anchor_x, 8.f, std::max(8.f, window_w - w - 8.f));
    // This is the top edge, worked out from the assumed height of 440: an anchor at 700 gives 260,
    // one at 300 gives -140 and is held at 8. The box has no fixed height, so its real bottom edge
    // can miss the anchor by the difference.
    const float y = std::clamp(anchor_y - h, 8.f, std::max(8.f, window_h - h - 8.f));
    // Has to come before the next line, which moves the box into its positioned wrapper.
    record_box(box, FrameBox::VoiceInfoPopup);
    return div().absolute().left(x).top(y).layer(2).child(std::move(box));
}

}  // namespace tamvex::ui
