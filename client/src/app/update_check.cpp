#include "app/app_view.h"
#include "app/io_calls.h"

#include <QString>
#include <QStringView>

#include <tuple>

namespace tamvex {

namespace {

constexpr const char* kCurrentVersion = "0.2.44-alpha";

struct ReleaseVersion {
    std::uint32_t major = 0, minor = 0, patch = 0;
    std::uint8_t rank = 9;
    auto key() const { return std::tuple(major, minor, patch, rank); }
};

// A dotted piece: decimal digits with an optional leading "+", blanks around it allowed; anything
// else, or a value past 32 bits, reads as 0.
std::uint32_t version_piece(QStringView piece) {
    piece = piece.trimmed();
    if (piece.startsWith(u'+')) piece = piece.mid(1);
    if (piece.isEmpty()) return 0;
    std::uint64_t value = 0;
    for (QChar c : piece) {
        if (c < u'0' || c > u'9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c.unicode() - u'0');
        if (value > 0xFFFFFFFFull) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

ReleaseVersion parse_version(std::string_view text) {
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    QStringView rest(whole);
    while (rest.startsWith(u'v')) rest = rest.mid(1);
    const qsizetype dash = rest.indexOf(u'-');
    const QStringView numbers = dash < 0 ? rest : rest.left(dash);
    const QByteArray suffix = dash < 0 ? QByteArray() : rest.mid(dash + 1).toUtf8();
    ReleaseVersion v;
    std::uint32_t* parts[] = {&v.major, &v.minor, &v.patch};
    int i = 0;
    for (QStringView piece : numbers.split(u'.')) {
        if (i == 3) break;
        *parts[i++] = version_piece(piece);
    }
    if (suffix.isEmpty())
        v.rank = 9;
    else if (suffix.size() == 1)
        v.rank = 1;
    else if (suffix.startsWith("rc"))
        v.rank = 3;
    else if (suffix.size() < 4)
        v.rank = 1;
    else if (suffix.startsWith("beta"))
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
