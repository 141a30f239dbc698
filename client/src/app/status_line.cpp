#include "app/app_view.h"

namespace tamvex {

void AppView::set_status_text(std::string_view text) {
    set_status_string(std::string(text));
}

void AppView::set_status_string(std::string text) {
    const Instant at = now();
    status_text = std::move(text);
    status_time = at;
    ++status_serial;
    status_target.reset();
    notify();
}

}  // namespace tamvex
