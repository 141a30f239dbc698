/*
 * Shows one picture on a dimmed backdrop that fills the window below the title bar, drawn here
 * directly and not through the modal frame. On each frame the window's size and scale become a
 * pixel request, the image cache is asked for the picture, and the answer selects the picture, a
 * loading line or a failure line. The backdrop and the close button both end it by closing the
 * Lightbox layer and notifying the app.
 */
#include "ui/dialogs/dialogs.h"

#include "app/app_view.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/layers/commands.h"
#include "app/layers/layer.h"
#include "images/image_cache.h"
#include "theme/palette.h"
#include "ui/kit/animate.h"
#include "ui/kit/button.h"
#include "ui/kit/handlers.h"
#include "ui/kit/image_lookups.h"
#include "ui/kit/widgets.h"
#include "ui/layer_kinds.h"

#include "tfw/window.h"

#include <algorithm>

namespace tamvex::ui {

using namespace tfw;

LightboxRequest lightbox_request(float viewport_w, float viewport_h, float scale) {
    LightboxRequest r;
    // NaN is caught first because std::clamp would hand it back unchanged, its comparisons being
    // false. A scale of 3 is requested as 2.
    r.scale = std::isnan(scale) ? 1.f : std::clamp(scale, 1.f, 2.f);
    // 60 is the backdrop's 30 px padding on both sides; the 96 below adds the 36 px title bar. A
    // 1000 x 700 window gives a box of 940 x 604, and a 100 x 100 one the least, 120 x 120.
    r.box_w = std::max(viewport_w - 60.f, 120.f);
    r.box_h = std::max(viewport_h - 96.f, 120.f);
    r.w = device_px(r.box_w, r.scale);
    r.h = device_px(r.box_h, r.scale);
    return r;
}

std::string lightbox_file_name(std::string_view url) {
    const auto slash = url.rfind('/');
    // Without a slash the whole address serves as the name. "a/b.png?x=1" gives "b.png"; with no
    // "?" the find returns npos and substr keeps everything.
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    return std::string(name.substr(0, name.find('?')));
}

std::optional<Element> render_lightbox(AppView& app, Window& window, const Layer& layer) {
    const auto* lb = layer.get_if<Lightbox>();
    if (!lb) return std::nullopt;
    const Palette& pal = palette();
    const QSizeF view = window.logical_size();
    const LightboxRequest req =
        lightbox_request(float(view.width()), float(view.height()), float(window.scale_factor()));

    Element centre;
    const ImageLookup pic =
        app.images ? lookup_attachment_image(*app.images, lb->url, req.w, req.h) : ImageLookup{};
    if (pic.ready()) {
        // The picture's size is in device pixels, so it is divided by the request's clamped scale:
        // 1500 px at 1.5 is drawn 1000 wide.
        centre = div("lb-img")
                     .w(float(pic.width) / req.scale)
                     .h(float(pic.height) / req.scale)
                     .shadows(theme_popup_shadows())
                     .child(img_of(pic).size_full());
        image_menu_press(centre, app, lb->url, lightbox_file_name(lb->url));
        // Keyed by the layer's id, apart from the backdrop's own animation, since the picture may
        // become ready only after the backdrop is up.
        centre = animate_in(centre, "lb-img", layer.id, AnimKind::Page);
    } else if (pic.state == ImageLookup::State::Loading) {
        centre = text("ЗАГРУЗКА…").id("lb-status").font("Consolas").text_size(12).color(pal.fg_dim);
    } else {
        centre = text("Картинка не загрузилась").id("lb-status").text_size(14).color(pal.fg_dim);
    }

    Element tools = div("lb-tools").absolute().top(12).right(12).row().gap(6);
    tools.child(kit::button({.id = "lb-open",
                             .look = kit::Look::Media,
                             .size = kit::Size::Large,
                             .face = kit::Face::Icon,
                             .icon = "download"})
                    .tooltip_text("Открыть в браузере")
                    .on_click([&app, url = lb->url](ClickEvent& e) {
                        // The buttons sit inside the backdrop, whose click closes the lightbox;
                        // without this, opening the picture in the browser would close it as well.
                        e.stop_propagation();
                        open_picture_externally(app, url);
                    }));
    tools.child(kit::button({.id = "lb-x",
                             .look = kit::Look::Media,
                             .size = kit::Size::Large,
                             .face = kit::Face::Icon,
                             .icon = "close"})
                    .tooltip_text("Закрыть")
                    .on_click([&app](ClickEvent& e) {
                        // Keeps the backdrop's handler from closing and notifying a second time
                        // for the same click.
                        e.stop_propagation();
                        close_layer<Lightbox>(app.layers);
                        app.notify();
                    }));

    Element backdrop = div("lightbox");
    // Starting at 36 leaves the title bar uncovered and its window buttons in reach.
    backdrop.absolute()
        .top(36)
        .right(0)
        .bottom(0)
        .left(0)
        .padding(30)
        .row()
        .center()
        .bg(with_alpha(palette().lightbox_dim, 0.88f))
        .on_mouse_down([](MouseEvent& e) {
            // Left presses end here and do not start anything behind the lightbox; other buttons
            // are passed on.
            if (e.button == Qt::LeftButton) e.stop_propagation();
        })
        .on_click([&app](ClickEvent&) {
            close_layer<Lightbox>(app.layers);
            app.notify();
        })
        .child(centre)
        .child(tools);
    return animate_in(backdrop, "lightbox", layer.id, AnimKind::Content);
}

void register_lightbox_layers() {
    register_layer_kind<Lightbox>({.element_id = "lightbox",
                                   .group = LayerGroup::Modal,
                                   .draw_order = 7,
                                   .escape_rank = 1,
                                   .view = &render_lightbox});
}

}  // namespace tamvex::ui
