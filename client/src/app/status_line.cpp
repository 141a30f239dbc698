#include "app/app_view.h"

namespace tamvex {

void AppView::set_status_text(std::string_view text) {
    set_status_string(std::string(text));
}

void AppView::set_status_string(std::string text) {
    const Instant at = now();
    status.status_text = std::move(text);
    status.status_time = at;
    ++status.status_serial;
    status.status_target.reset();
    notify();
}

}  // namespace tamvex
