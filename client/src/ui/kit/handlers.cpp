/*
 * Connects element events to callbacks that the views supply, or to app operations on an AppView.
 * The context menu helpers share one right-press handler and differ in key and in whether the
 * press travels on. The sticker zoom is split in two: a pure function decides what a wheel step
 * does, and the handler reads the state, stops the event and reports the result. Handlers run long
 * after the attaching call has returned, so they own their callbacks and strings by move, while an
 * AppView is held by plain pointer and must outlive them.
 */
#include "ui/kit/handlers.h"

#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/layers/menus.h"
#include "theme/palette.h"

#include <algorithm>

namespace tamvex::ui {

using namespace tfw;

Element& context_menu_press(Element& e, std::string_view key, std::int64_t id, MenuItems items,
                            OpenContextMenu open, bool stops) {
    return e.on_right_press([key, id, items = std::move(items), open = std::move(open), stops](MouseEvent& ev) {
        // Stopping comes before the check for an opener, so a row without one still keeps the
        // press from the list behind it.
        if (stops) ev.stop_propagation();
        if (!open) return;
        MenuAnchor at;
        at.kind = MenuAnchor::Point;
        at.x = static_cast<float>(ev.pos.x());
        at.y = static_cast<float>(ev.pos.y());
        // The items are built at the press, not when the row is laid out, so they reflect the
        // state at that moment. Without a builder the menu opens with an empty list.
        open(key, id, items ? items() : std::vector<CtxMenuItem>{}, at);
    });
}

// Passes false for stops, as this is the outermost of the three; the header and row versions pass
// true, which keeps their presses from arriving here.
Element& channel_list_menu_press(Element& list, std::int64_t server_id, MenuItems items, OpenContextMenu open) {
    return context_menu_press(list, "navctx", server_id, std::move(items), std::move(open), false);
}

Element& category_menu_press(Element& header, std::int64_t category_id, MenuItems items, OpenContextMenu open) {
    return context_menu_press(header, "catctx", category_id, std::move(items), std::move(open), true);
}

Element& channel_menu_press(Element& row, std::int64_t channel_id, MenuItems items, OpenContextMenu open) {
    return context_menu_press(row, "chctx", channel_id, std::move(items), std::move(open), true);
}

Element& image_menu_press(Element& image, AppView& view, std::string url, std::string file_name) {
    AppView* app = &view;
    return image.on_right_press([app, url = std::move(url), file_name = std::move(file_name)](MouseEvent& ev) {
        ev.stop_propagation();
        open_image_menu(*app, url, file_name, float(ev.pos.x()), float(ev.pos.y()));
    });
}

// A pointer at (100, 50) gives a box from (92, 42) to (108, 58).
QRectF pointer_anchor(QPointF pointer) { return {pointer.x() - 8, pointer.y() - 8, 16, 16}; }

Element& friend_row_press(Element& row, UserBrief user, bool with_menu,
                          std::function<void(const UserBrief&, QPointF)> open_user_menu,
                          std::function<void(const UserBrief&, QRectF)> open_profile_card) {
    return row.on_right_press([user = std::move(user), with_menu, open_user_menu = std::move(open_user_menu),
                               open_profile_card = std::move(open_profile_card)](MouseEvent& ev) {
        // The flag alone picks the branch: with it set and no menu callback nothing happens, and
        // the profile card is not used instead.
        if (with_menu) {
            if (open_user_menu) open_user_menu(user, ev.pos);
        } else if (open_profile_card) {
            open_profile_card(user, pointer_anchor(ev.pos));
        }
    });
}

Element& click_sound_watch(Element& root, std::function<void(QPointF)> note_press,
                           std::function<void(QPointF)> play_on_release) {
    root.on_mouse_down_capture([note_press = std::move(note_press)](MouseEvent& ev) {
        if (ev.button == Qt::LeftButton && note_press) note_press(ev.pos);
    });
    return root.on_mouse_up_capture([play_on_release = std::move(play_on_release)](MouseEvent& ev) {
        if (ev.button == Qt::LeftButton && play_on_release) play_on_release(ev.pos);
    });
}

// Any key other than these two, unknown ones included, previews the message sound.
SliderPreview slider_preview(std::string_view key) {
    if (key == "uiVol") return SliderPreview::UiClick;
    if (key == "keyVol") return SliderPreview::TypingKey;
    return SliderPreview::MessageSound;
}

// The order of the checks matters. A sideways scroll is passed on even during a save, whereas a
// vertical one is then swallowed, so the page behind does not scroll and the zoom stays as it is.
ZoomStep sticker_zoom_step(const StickerCropState& state, float delta_y) {
    if (!state.has_source || state.gif_kept_whole) return {WheelUse::PassOn, state.zoom};
    if (delta_y == 0) return {WheelUse::PassOn, state.zoom};
    if (state.saving) return {WheelUse::Stop, state.zoom};
    // Each event is one step, whatever the size of its delta. From 1.0 a step up gives 1.08, and a
    // step down from there returns to about 1.0; from 3.9 a step up would give 4.212 and is held
    // at 4.0.
    const float factor = delta_y > 0 ? kZoomFactor : 1.f / kZoomFactor;
    return {WheelUse::Zoom, std::clamp(state.zoom * factor, kZoomMin, kZoomMax)};
}

Element& sticker_crop_wheel(Element& stage, std::function<std::optional<StickerCropState>()> state,
                            std::function<void(float)> zoomed) {
    return stage.on_wheel([state = std::move(state), zoomed = std::move(zoomed)](WheelEvent& ev) {
        // The state is fetched anew for each event, and without an editor the event is left
        // untouched.
        const std::optional<StickerCropState> now = state ? state() : std::nullopt;
        if (!now) return;
        const ZoomStep step = sticker_zoom_step(*now, static_cast<float>(ev.delta.y()));
        if (step.use == WheelUse::PassOn) return;
        ev.stop_propagation();
        if (step.use == WheelUse::Zoom && zoomed) zoomed(step.zoom);
    });
}

Element& chat_file_drop(Element& pane, AppView& view) {
    AppView* app = &view;
    pane.drag_over_style(StyleRef().bg(with_alpha(palette().accent, 0.05f)));
    return pane.on_file_drop([app](FileDropEvent& ev) {
        // Qt's paths become UTF-8 strings in the order they were dropped.
        std::vector<std::string> paths;
        paths.reserve(ev.paths.size());
        for (const QString& p : ev.paths) paths.push_back(p.toStdString());
        // Dropped files go out at once as their own message, shown as a pending send.
        send_files_now(*app, std::move(paths));
    });
}

}  // namespace tamvex::ui
