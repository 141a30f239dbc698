// The main phase's body row.
#include "ui/nav/nav.h"

#include "ui/chat/chat_view.h"

#include "app/app_view.h"
#include "app/servers/state.h"
#include "theme/palette.h"
#include "tfw/window.h"

namespace tamvex::ui {

using namespace tfw;

Element render_chat_area(AppView& app, Window& window) {
    if (!app.servers.current_server && !app.servers.current_channel) return render_friends_page(app, window);
    // The chat pane, or in a voice channel's view the voice stage.
    return render_chat_pane(app, window);
}

Element render_main_body(AppView& app, Window& window) {
    const bool members = app.servers.member_list_shown();
    Element body = div("main-body");
    body.row()
        .flex1()
        .h(pct(100))
        .min_w(0)
        .child(render_server_rail(app, window))
        .child(render_sidebar(app, window))
        .child(render_chat_area(app, window));
    if (members) body.child(render_member_list(app, *app.servers.current_server, window));
    return body;
}

}  // namespace tamvex::ui
