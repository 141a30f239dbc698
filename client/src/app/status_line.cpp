#include "app/app_view.h"
#include "app/environment.h"
#include "app/status/state.h"
#include "util/utf8.h"

namespace tamvex {

void AppView::set_status_text(std::string_view text) {
    set_status_string(std::string(text));
}

// Status texts often carry a server's own words: a few hundred characters is all the toast can show,
// and laying out a megabyte of text would hold the window for seconds.
constexpr std::size_t kStatusTextChars = 300;

void AppView::set_status_string(std::string text) {
    const Instant at = now();
    if (text.size() > kStatusTextChars) {
        const std::size_t cut = utf8_offset_of(text, kStatusTextChars);
        if (cut < text.size()) {
            text.resize(cut);
            text += "…";
        }
    }
    status.status_text = utf8_sanitize(text);
    status.status_time = at;
    ++status.status_serial;
    status.status_target.reset();
    notify();
}

void AppView::open_local(const std::filesystem::path& path, std::string_view failure) {
    if (env_.open_file && !env_.open_file(path))
        set_status_string(std::string(failure) + "нет подходящей программы");
}

}  // namespace tamvex
