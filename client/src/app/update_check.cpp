#include "app/app_view.h"
#include "app/io_calls.h"

#include <charconv>
#include <tuple>

namespace tamvex {

namespace {

constexpr const char* kCurrentVersion = "0.2.44-alpha";

struct ReleaseVersion {
    std::uint32_t major = 0, minor = 0, patch = 0;
    std::uint8_t rank = 9;
    auto key() const { return std::tuple(major, minor, patch, rank); }
};

ReleaseVersion parse_version(std::string_view text) {
    ReleaseVersion v;
    const char* p = text.data();
    const char* end = p + text.size();
    std::uint32_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3 && p < end; ++i) {
        auto r = std::from_chars(p, end, *parts[i]);
        p = r.ptr;
        if (p < end && *p == '.' && i < 2)
            ++p;
        else
            break;
    }
    while (p < end && (*p == '-' || *p == '+' || *p == '.')) ++p;
    const std::string_view suffix(p, end - p);
    if (suffix.empty())
        v.rank = 9;
    else if (suffix.starts_with("rc"))
        v.rank = 3;
    else if (suffix.starts_with("beta"))
        v.rank = 2;
    else
        v.rank = 1;
    return v;
}

std::string string_member(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// The state shows only on the settings window's update button: with that window closed a check
// costs no frame (a status text it sets asks for its own).
void redraw_update_button(AppView& view) {
    if (view.settings_section) view.notify();
}

UiTask update_check_task(std::weak_ptr<AppView> weak, ApiClient api, bool manual) {
    auto call = io::get(api, "/updates/native/latest.json");
    auto result = co_await std::move(call);
    auto view = weak.lock();
    if (!view) co_return;
    if (!result) {
        view->update_state = UpdateState{};
    } else if (!result->has_value()) {
        view->update_state = UpdateState{};
        if (manual)
            view->set_status_string("Не удалось проверить обновления: " + result->error().user_text());
    } else {
        const Json& manifest = **result;
        std::string version = string_member(manifest, "version");
        std::string url = string_member(manifest, "url");
        const bool usable = !version.empty() && url.size() >= 8 && url.starts_with("https://");
        if (usable && parse_version(version).key() > parse_version(kCurrentVersion).key()) {
            view->set_status_string("Доступна альфа " + version + " — «Настройки» → «Обновить»");
            view->update_state = UpdateState{UpdateStateKind::Available, std::move(version), std::move(url),
                                             string_member(manifest, "sha256")};
        } else {
            view->update_state = UpdateState{UpdateStateKind::UpToDate, {}, {}, {}};
            if (manual) view->set_status_text("Установлена последняя версия");
        }
    }
    redraw_update_button(*view);
}

}  // namespace

void AppView::check_updates(bool manual) {
    if (update_state.kind == UpdateStateKind::Checking || update_state.kind == UpdateStateKind::Installing)
        return;
    if (!manual && update_state.kind == UpdateStateKind::Available) return;
    update_state = UpdateState{UpdateStateKind::Checking, {}, {}, {}};
    redraw_update_button(*this);
    update_task = update_check_task(weak_from_this(), api, manual);
}

}  // namespace tamvex
