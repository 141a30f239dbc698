/*
 * Covers the update check from version text to button label. parse_version turns a text into three
 * numbers and a channel rank, and is_newer compares the result with the running build.
 * apply_update_check_result combines that with the server's answer, giving a new state and perhaps
 * a status text. Most cases are plain values; the last test fetches a manifest from a local TLS
 * server to join the steps.
 */
#include "update/update_check.h"

#include "server/test_server.h"

#include <gtest/gtest.h>

namespace tamvex {
namespace {

TEST(ParseVersion, NumbersAndChannels) {
    struct Case {
        const char* text;
        // The fourth number ranks the channel: 1 for alpha and for unknown names, 2 for beta, 3
        // for rc, 9 for a release. A release is thus above its own previews.
        ReleaseVersion v;
    };
    // Parsing never fails. Missing or unreadable parts become 0, so "0.3" gives 0.3.0 and the
    // oversized first part of "99999999999.1" gives 0.1.0. A fourth number is dropped, and a bare
    // trailing dash still counts as a release.
    const Case cases[] = {
        {"0.2.44-alpha", {0, 2, 44, 1}},
        {"0.2.44", {0, 2, 44, 9}},
        {"0.2.44-beta", {0, 2, 44, 2}},
        {"0.2.44-rc.1", {0, 2, 44, 3}},
        {"0.2.44-alpha.2", {0, 2, 44, 1}},
        {"0.2.44-dev", {0, 2, 44, 1}},
        {"0.2.44-r", {0, 2, 44, 1}},
        {"0.2.44-bet", {0, 2, 44, 1}},
        {"0.2.44-", {0, 2, 44, 9}},
        {"v0.2.45-alpha", {0, 2, 45, 1}},
        {"  vv0.2.45\t", {0, 2, 45, 9}},
        {"V0.2.45", {0, 2, 45, 9}},
        {"0.3", {0, 3, 0, 9}},
        {"1", {1, 0, 0, 9}},
        {"0.2.44.9-alpha", {0, 2, 44, 1}},
        {"+1. 2 .x", {1, 2, 0, 9}},
        {"99999999999.1", {0, 1, 0, 9}},
        {"\u00a00.2.50\u3000", {0, 2, 50, 9}},
        {"", {0, 0, 0, 9}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.v) << c.text;
}

TEST(ParseVersion, NewerThanTheCurrentBuild) {
    // Both lists depend on CURRENT_VERSION. 0.2.44-beta must be newer and 0.2.44-alpha.2 must not,
    // so they hold only while the build parses to {0, 2, 44, 1} and must move along with it.
    const auto current = parse_version(CURRENT_VERSION);
    for (const char* newer :
         {"0.2.44", "0.2.44-beta", "0.2.44-rc.1", "v0.2.45-alpha", "  vv0.2.45 ", "V0.2.45", "0.3", "1"})
        EXPECT_TRUE(is_newer(parse_version(newer), current)) << newer;
    for (const char* not_newer : {"0.2.44-alpha.2", "0.2.44-dev", "0.2.44.9-alpha", "0.2.43", "0.1.99"})
        EXPECT_FALSE(is_newer(parse_version(not_newer), current)) << not_newer;
}

TEST(UpdateCheckResult, StatesAndTexts) {
    using K = UpdateState::Kind;
    using J = nlohmann::ordered_json;
    struct Case {
        std::optional<ApiResult> result;
        // True when the user asked for the check. A failure or "already up to date" is then
        // reported, while an automatic check keeps quiet about both; an available update is
        // announced either way.
        bool manual;
        K kind;
        std::optional<std::string> text;
    };
    const J offer = {{"version", "0.2.45"}, {"url", "https://h/u.zip"}, {"sha256", "ab"}};
    const Case cases[] = {
        {std::nullopt, true, K::Idle, std::nullopt},
        {ApiResult(std::unexpected(ApiError::network("timeout"))), true, K::Idle,
         "Не удалось проверить обновления: нет связи: timeout"},
        {ApiResult(std::unexpected(ApiError::network("timeout"))), false, K::Idle, std::nullopt},
        {ApiResult(offer), false, K::Available, "Доступна альфа 0.2.45 — «Настройки» → «Обновить»"},
        {ApiResult(J{{"version", "0.2.45"}, {"url", "https://h/u.zip"}}), true, K::Available,
         "Доступна альфа 0.2.45 — «Настройки» → «Обновить»"},
        {ApiResult(J{{"version", "0.2.44-alpha"}, {"url", "https://h/u.zip"}}), true, K::UpToDate,
         "Установлена последняя версия"},
        {ApiResult(J{{"version", "0.2.45"}, {"url", "http://h/u.zip"}}), true, K::UpToDate,
         "Установлена последняя версия"},
        {ApiResult(J{{"version", "0.2.45"}, {"url", "HTTPS://h/u.zip"}}), false, K::UpToDate, std::nullopt},
        {ApiResult(J{{"version", 45}, {"url", "https://h/u.zip"}}), true, K::UpToDate,
         "Установлена последняя версия"},
        {ApiResult(J::array()), true, K::UpToDate, "Установлена последняя версия"},
        {ApiResult(J()), false, K::UpToDate, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto out = apply_update_check_result(cases[i].result, cases[i].manual);
        EXPECT_EQ(out.state.kind, cases[i].kind) << i;
        EXPECT_EQ(out.status_text, cases[i].text) << i;
    }
    auto avail = apply_update_check_result(ApiResult(offer), false);
    // The digest has to travel with the offer, since the install step checks the download against
    // it.
    EXPECT_EQ(avail.state.offer.sha256, "ab");
    EXPECT_EQ(update_button_label(avail.state), "Обновить до 0.2.45");
}

TEST(UpdateCheckRules, WhenACheckMayStart) {
    using K = UpdateState::Kind;
    // An offer already found blocks automatic checks but not a manual one. While a check or an
    // install is running, even a manual request is turned down.
    for (auto [kind, manual, ok] : std::initializer_list<std::tuple<K, bool, bool>>{
             {K::Idle, false, true},
             {K::UpToDate, false, true},
             {K::Available, false, false},
             {K::Available, true, true},
             {K::Checking, true, false},
             {K::Installing, true, false},
         })
        EXPECT_EQ(may_start_update_check(UpdateState{kind}, manual), ok) << int(kind) << manual;
    EXPECT_EQ(update_button_label(UpdateState{K::Idle}), "Проверить обновления");
    EXPECT_EQ(update_button_label(UpdateState{K::Checking}), "Проверяю…");
    EXPECT_EQ(update_button_label(UpdateState{K::UpToDate}), "Последняя версия ✓");
    EXPECT_EQ(update_button_label(UpdateState{K::Installing}), "Скачиваю…");
}

TEST(UpdateCheckServer, ManifestOverTls) {
    vdrm_test::TestServer server(vdrm_test::ServerOptions{.tls = true});
    ASSERT_TRUE(server.start());
    const std::string token = server.add_account("t1", "tester");
    // The extra key "x" must be ignored, so the server can add fields without breaking older
    // clients.
    server.add_static_file(
        "/api/vendrimoor/updates/native/latest.json",
        R"({"version":"0.2.46","url":"https://example.invalid/u.zip","sha256":"00","x":1})",
        "application/json");
    ApiClient client(server.base_url(), ApiClientOptions{server.ca_file()});
    client.set_token(token);
    auto out = apply_update_check_result(fetch_update_manifest(client), true);
    EXPECT_EQ(out.state.kind, UpdateState::Kind::Available);
    EXPECT_EQ(out.state.offer.url, "https://example.invalid/u.zip");
    auto logged = server.requests_to("/api/vendrimoor/updates/native/latest.json");
    // Exactly one request, with the account's token in its header.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].authorization, "Bearer " + token);

    // Without the test CA the server is not trusted.
    ApiClient untrusting(server.base_url());
    auto failed = apply_update_check_result(fetch_update_manifest(untrusting), true);
    EXPECT_EQ(failed.state.kind, UpdateState::Kind::Idle);
    // A refused certificate is reported as a lost connection. Only the start of the text is
    // compared, as the rest is the detail of the failure.
    EXPECT_EQ(failed.status_text->rfind("Не удалось проверить обновления: нет связи: ", 0), 0u);
}

}  // namespace
}  // namespace tamvex
