#include "ui/root_view.h"

#include "app/app_view.h"
#include "theme/palette.h"
#include "ui/screens.h"
#include "ui/widgets.h"

#include "tfw/window.h"

namespace tamvex::ui {

using namespace tfw;

namespace {

Element render_main_body(AppView& app) {
    // The panels join this row as they are built: server rail, sidebar, chat pane, member list.
    (void)app;
    return div("main-body").row().flex1().h(pct(100)).min_w(0).bg(content_background());
}

}  // namespace

Element render_root_view(AppView& app, Window& window) {
    Element body;
    switch (app.session.phase) {
        case ClientPhase::Login:
            body = render_sign_in(app);
            break;
        case ClientPhase::Loading:
            body = render_loading(app);
            break;
        case ClientPhase::Main:
            body = render_main_body(app);
            break;
    }
    Element root = div("root");
    root.col()
        .size_full()
        .relative()
        .key_context("TamvexRoot")
        .bg(content_background())
        .font("Segoe UI")
        .text_size(15)
        .line_height(21)
        .color(hsla_from_rgb(theme_fg_rgb()))
        // Nothing but white space selected: ctrl-c goes on to other handlers.
        .on_action("tamvex_text::CopySelection", [&window](ActionEvent& e) { e.handled = window.copy_selection(); })
        .child(render_title_bar())
        .child(div("content").row().flex1().w(pct(100)).min_h(0).child(body))
        .child(render_toast(app));
    return root;
}

}  // namespace tamvex::ui
