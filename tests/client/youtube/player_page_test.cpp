/*
 * Checks what is needed to show a YouTube video in a browser surface inside the program's window.
 * A video id becomes a whole HTML page, the page is written to a folder on disk, and an address
 * under the player's own scheme names it. The origin inside the page and the address must agree on
 * scheme and host, and the file's place under the site folder must match the address's path.
 * Placement is separate arithmetic that turns the surface and its clip into device pixels, or into
 * nothing when there is no usable result.
 */
#include "youtube/placement.h"
#include "youtube/player_page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace tamvex {
namespace {

TEST(PlayerPage, TakesOnlyElevenIdLettersAndWritesTheWholePage) {
    // The first two are 10 and 12 characters long. The dot, the space and the byte 0xC3 each sit
    // in a string of the right length, so there the character alone is what fails.
    for (const char* bad : {"Ab3_x-9QzK", "Ab3_x-9QzK12", "Ab3_x.9QzK1", "Ab3_x 9QzK1", "Ab3_x-9QzK\xc3", ""}) {
        const auto page = player_page_html(bad, 0);
        ASSERT_FALSE(page.has_value()) << bad;
        EXPECT_EQ(page.error(), "Некорректная ссылка YouTube");
    }
    for (const char* good : {"Ab3_x-9QzK1", "-----------", "___________", "00000000000"})
        EXPECT_TRUE(player_page_html(good, 0).has_value()) << good;

    const auto page = player_page_html("Ab3_x-9QzK1", 0);
    ASSERT_TRUE(page.has_value());
    // The page is compared whole, so a change to the policy, the sandbox or the query has to be
    // made here too. The embed host stands both in the frame's source and in frame-src; with
    // default-src 'none', a host missing from the policy would not load.
    EXPECT_EQ(*page,
              "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"origin\">"
              "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
              "'unsafe-inline'; frame-src https://www.youtube-nocookie.com https://www.youtube.com; base-uri "
              "'none'; object-src 'none'; form-action 'none'\"><style>html,body,iframe{margin:0;width:100%;"
              "height:100%;border:0;overflow:hidden;background:#080507}iframe{display:block}</style></head>"
              "<body><iframe referrerpolicy=\"origin\" title=\"YouTube\" allow=\"autoplay; encrypted-media; "
              "picture-in-picture\" sandbox=\"allow-scripts allow-same-origin\" "
              "src=\"https://www.youtube-nocookie.com/embed/Ab3_x-9QzK1?autoplay=1&amp;rel=0&amp;"
              "playsinline=1&amp;fs=0&amp;start=0&amp;origin=tamvex-player%3A%2F%2Fnative-player\"></iframe>"
              "</body></html>");
    // The start in whole seconds; another embed host stands in the frame and in the policy.
    const auto later = player_page_html("Ab3_x-9QzK1", 4294967295u, "http://127.0.0.1:8080");
    ASSERT_TRUE(later.has_value());
    EXPECT_NE(later->find("src=\"http://127.0.0.1:8080/embed/Ab3_x-9QzK1?"), std::string::npos);
    // The largest 32-bit unsigned value, which would come out as -1 if it were written as signed.
    EXPECT_NE(later->find("&amp;start=4294967295&amp;"), std::string::npos);
    EXPECT_NE(later->find("frame-src http://127.0.0.1:8080 https://www.youtube.com;"), std::string::npos);
}

TEST(PlayerPage, AddressIsUniquePerOpeningUnderThePlayersOwnHost) {
    EXPECT_EQ(player_navigation_address(4242, 1), "tamvex-player://native-player/__native_player__/index.html?v=4242-1");
    // Only the second number differs, and that is enough to give a new address and so keep an
    // earlier opening's page from being reused under it.
    EXPECT_NE(player_navigation_address(4242, 1), player_navigation_address(4242, 2));
}

TEST(PlayerPage, FolderFollowsTheDataFolderOverride) {
    const char* old = std::getenv("VDRM_DATA_DIR");
    // The value is copied at once, because setenv may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    setenv("VDRM_DATA_DIR", "/tmp/tamvex-data", 1);
    EXPECT_EQ(player_folder(), std::filesystem::path("/tmp/tamvex-data/youtube-player"));
    setenv("VDRM_DATA_DIR", "", 1);
    EXPECT_EQ(player_folder().filename(), "youtube-player");
    EXPECT_EQ(player_folder().parent_path(), std::filesystem::path(""));
    unsetenv("VDRM_DATA_DIR");
    setenv("XDG_CACHE_HOME", "/tmp/tamvex-cache", 1);
    // Under the cache folder the program's own folder comes in between; the override above holds
    // youtube-player directly.
    EXPECT_EQ(player_folder(), std::filesystem::path("/tmp/tamvex-cache/TamvexVendrimoor/youtube-player"));
    // Nothing is needed when the variable was absent at the start, since it has been unset above.
    if (old) setenv("VDRM_DATA_DIR", saved.c_str(), 1);
}

TEST(PlayerPage, PreparedFolderHoldsTheLatestPage) {
    char tmpl[] = "/tmp/tamvex-player-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The folder "a" does not exist yet, so the call has to make the parents as well.
    const std::filesystem::path folder = std::filesystem::path(tmpl) / "a" / "youtube-player";
    ASSERT_TRUE(prepare_player_folder(folder, "first").has_value());
    // The second call finds everything in place and must replace the page, not fail or keep the
    // first one.
    const auto made = prepare_player_folder(folder, "second");
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->site, folder / "site");
    EXPECT_TRUE(std::filesystem::is_directory(made->profile));
    std::ifstream in(folder / "site" / "__native_player__" / "index.html");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "second");
    // A file where a folder goes: the system's reason, and nothing written.
    std::ofstream(std::filesystem::path(tmpl) / "b") << "x";
    const auto failed = prepare_player_folder(std::filesystem::path(tmpl) / "b" / "youtube-player", "page");
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().empty());
    std::filesystem::remove_all(tmpl);
}

TEST(PlayerPlacement, FollowsTheVisiblePartInDevicePixels) {
    const QRectF window(0, 0, 1280, 800);
    // NaN compares false with every number, so a check such as "greater than the limit" would let
    // it through; the rows with these values demand a refusal.
    constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        QRectF bounds, clip;
        double scale;
        std::optional<PlayerPlacement> want;
    };
    // In the scaled row the edges are 15.45, 30.9, 165.45 and 105.9. The visible part is narrowed
    // to 16, 31, 165 and 105, which gives 149 x 74. The browser is widened to 15, 30, 166 and 106,
    // and measured from the corner (16, 31) that is -1, -1, 150, 75. The last two numbers are
    // therefore edges, not sizes.
    const Case cases[] = {
        {"whole", {100, 200, 480, 270}, window, 1, PlayerPlacement{100, 200, 480, 270, 0, 0, 480, 270}},
        {"scaled, widened and narrowed to whole pixels", {10.3, 20.6, 100, 50}, window, 1.5,
         PlayerPlacement{16, 31, 149, 74, -1, -1, 150, 75}},
        // The top half scrolled out of the chat's clip: the browser starts above the window.
        {"top half clipped", {100, 0, 480, 270}, {0, 135, 1280, 600}, 1,
         PlayerPlacement{100, 135, 480, 135, 0, -135, 480, 135}},
        {"outside the clip", {100, 0, 480, 270}, {0, 300, 1280, 500}, 1, std::nullopt},
        {"scale 0", {100, 200, 480, 270}, window, 0, std::nullopt},
        {"negative scale", {100, 200, 480, 270}, window, -1, std::nullopt},
        {"scale above 16", {100, 200, 480, 270}, window, 16.5, std::nullopt},
        {"scale 16", {1, 1, 10, 10}, window, 16, PlayerPlacement{16, 16, 160, 160, 0, 0, 160, 160}},
        {"infinite scale", {100, 200, 480, 270}, window, inf, std::nullopt},
        {"NaN bound", {nan, 200, 480, 270}, window, 1, std::nullopt},
        {"empty surface", {100, 200, 0, 270}, window, 1, std::nullopt},
        {"taller than 32768", {0, 0, 100, 40000}, {0, 0, 100, 40000}, 1, std::nullopt},
        {"beyond a million", {2'000'000, 0, 100, 100}, {2'000'000, 0, 100, 100}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<PlayerPlacement> got = player_placement(c.bounds, c.clip, c.scale);
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.what;
        // Reading an empty optional is undefined, so the fields are compared only when both sides
        // have a value; a mismatch has already failed above.
        if (got && c.want) {
            EXPECT_TRUE(*got == *c.want) << c.what << ": " << got->x << "," << got->y << " " << got->w
                                                        << "x" << got->h << " browser " << got->browser_left << ","
                                                        << got->browser_top << "," << got->browser_right << ","
                                                        << got->browser_bottom;
        }
    }
}

}  // namespace
}  // namespace tamvex
