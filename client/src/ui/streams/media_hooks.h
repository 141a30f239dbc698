#pragma once

// What the stream tiles and the screen-share buttons of the voice stage and the sidebar do: the
// view's own commands behind the hooks the stream buttons take (a test fills in fakes instead).

#include "ui/kit/stream_buttons.h"

namespace tamvex {
struct AppView;
}  // namespace tamvex

namespace tamvex::ui {

MediaHooks stream_media_hooks(AppView& app);

}  // namespace tamvex::ui
