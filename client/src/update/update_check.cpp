/*
 * Turns the release manifest fetched from the server into the state behind the update button. The
 * blocking fetch yields an ApiResult, which apply_update_check_result reads into a manifest,
 * compares with CURRENT_VERSION and answers with a new UpdateState and perhaps a status line.
 * Nothing is kept here between calls, so the caller holds the state, asks may_start_update_check
 * before a fetch and takes over the outcome afterwards.
 */
#include "update/update_check.h"

#include <charconv>

#include "util/utf8.h"

namespace tamvex {

namespace {

// Reads one dotted piece without ever failing: whatever is not wholly a decimal number of 32 bits
// counts as 0, so "4x" and "4294967296" both give 0.
std::uint32_t piece_value(std::string_view p) {
    p = trim_unicode(p);
    // from_chars takes no leading plus. Only one is removed, so "++1" still reads as 0.
    if (!p.empty() && p[0] == '+') p.remove_prefix(1);
    if (p.empty()) return 0;
    std::uint32_t v = 0;
    auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    if (ec != std::errc() || ptr != p.data() + p.size()) return 0;
    return v;
}

}  // namespace

// "v0.2.44-alpha" loses its "v", is cut at the first dash and gives 0, 2, 44 and channel 1. Pieces
// that are absent stay 0 and a fourth one is ignored.
ReleaseVersion parse_version(std::string_view text) {
    std::string_view t = trim_unicode(text);
    while (!t.empty() && t[0] == 'v') t.remove_prefix(1);
    std::string_view numbers = t;
    std::string_view suffix;
    if (auto dash = t.find('-'); dash != std::string_view::npos) {
        numbers = t.substr(0, dash);
        suffix = t.substr(dash + 1);
    }
    ReleaseVersion v;
    std::uint32_t* parts[] = {&v.major, &v.minor, &v.patch};
    std::size_t idx = 0;
    std::size_t pos = 0;
    while (idx < 3) {
        std::size_t dot = numbers.find('.', pos);
        *parts[idx++] = piece_value(
            numbers.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    // "1.2.3-" has an empty suffix too and so ranks as a release.
    if (suffix.empty()) {
        v.channel = 9;
    } else if (suffix.size() == 1) {
        v.channel = 1;
    } else if (suffix.substr(0, 2) == "rc") {
        v.channel = 3;
    } else if (suffix.size() < 4) {
        v.channel = 1;
    } else if (suffix.substr(0, 4) == "beta") {
        v.channel = 2;
    } else {
        v.channel = 1;
    }
    return v;
}

bool is_newer(const ReleaseVersion& a, const ReleaseVersion& b) {
    if (a.major != b.major) return a.major > b.major;
    if (a.minor != b.minor) return a.minor > b.minor;
    if (a.patch != b.patch) return a.patch > b.patch;
    // 0.2.44-beta beats 0.2.44-alpha (2 over 1); equal channels give false, so the installed
    // version is never offered to itself.
    return a.channel > b.channel;
}

UpdateManifest read_update_manifest(const nlohmann::ordered_json& value) {
    UpdateManifest m;
    if (!value.is_object()) return m;
    auto text = [&](const char* key) -> std::string {
        auto it = value.find(key);
        // The type is tested first because get throws on a value that is not a string.
        return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    m.version = text("version");
    m.url = text("url");
    m.sha256 = text("sha256");
    return m;
}

bool manifest_is_usable(const UpdateManifest& m) {
    return !m.version.empty() && m.url.size() >= 8 && m.url.compare(0, 8, "https://") == 0;
}

std::string update_button_label(const UpdateState& state) {
    switch (state.kind) {
        case UpdateState::Kind::Idle:
            return "Проверить обновления";
        case UpdateState::Kind::Checking:
            return "Проверяю…";
        case UpdateState::Kind::UpToDate:
            return "Последняя версия ✓";
        case UpdateState::Kind::Available:
            return "Обновить до " + state.offer.version;
        case UpdateState::Kind::Installing:
            return "Скачиваю…";
    }
    return {};
}

bool may_start_update_check(const UpdateState& state, bool manual) {
    using K = UpdateState::Kind;
    if (state.kind == K::Checking || state.kind == K::Installing) return false;
    // A failed check ends in Idle without an offer, so an automatic one could take away an update
    // that is ready to install.
    if (!manual && state.kind == K::Available) return false;
    return true;
}

ApiResult fetch_update_manifest(const ApiClient& client) {
    return client.get("/updates/native/latest.json");
}

UpdateCheckOutcome apply_update_check_result(const std::optional<ApiResult>& result, bool manual) {
    using K = UpdateState::Kind;
    UpdateCheckOutcome out;
    if (!result) return out;  // Idle, silent
    if (!*result) {
        // An automatic check fails silently; only one the user asked for reports the error.
        if (manual) out.status_text = "Не удалось проверить обновления: " + result->error().user_text();
        return out;
    }
    UpdateManifest m = read_update_manifest(**result);
    if (manifest_is_usable(m) && is_newer(parse_version(m.version), parse_version(CURRENT_VERSION))) {
        out.status_text = "Доступна альфа " + m.version + " — «Настройки» → «Обновить»";
        out.state.kind = K::Available;
        // The move comes after the status text, which still reads m.version.
        out.state.offer = std::move(m);
        return out;
    }
    out.state.kind = K::UpToDate;
    if (manual) out.status_text = "Установлена последняя версия";
    return out;
}

}  // namespace tamvex
