/*
 * Checks the table of built-in assets, the source that serves it, and the background layer that
 * one skin builds from its wallpaper. BuiltinAssetSource answers "qv/" paths from the table and
 * hands other paths to the kit source it wraps, played here by FakeKit. The background depends on
 * the shared theme_state(), so the test that changes the style also has to put it back.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>

#include "builtin_assets.h"
#include "tfw/testing/harness.h"
#include "theme/assets.h"
#include "theme/palette.h"
#include "theme/theme_state.h"

using namespace tamvex;

namespace {

// A kit source that answers a few paths and can fail its list.
class FakeKit : public tfw::AssetSource {
  public:
    bool fail_list = false;
    // Gives the three outcomes a source can have: an error, the bytes, or a success holding no
    // value for an unknown path.
    std::expected<std::optional<QByteArray>, tfw::AssetError> load(std::string_view path) override {
        if (path == "broken") return std::unexpected(tfw::AssetError{"disk"});
        if (path == "icons/kit.svg" || path == "q") return QByteArray("kit");
        return std::optional<QByteArray>{};
    }
    // Ignores the path, so the kit's one entry turns up in every listing below, whatever prefix
    // was asked for.
    std::expected<std::vector<std::string>, tfw::AssetError> list(std::string_view path) override {
        if (fail_list) return std::unexpected(tfw::AssetError{"no list"});
        return std::vector<std::string>{"icons/kit.svg"};
    }
};

}  // namespace

TEST(BuiltinAssets, TableShape) {
    auto t = builtin_assets();
    ASSERT_EQ(t.size(), 75u);
    EXPECT_EQ(t[0].path, "qv/anime-wall.webp");
    EXPECT_EQ(t[1].path, "qv/at.svg");
    EXPECT_EQ(t[74].path, "qv/user-plus.svg");
    // Starts at 1 because entry 0 is the WebP wallpaper; the other 74 must be SVG icons.
    for (std::size_t i = 1; i < t.size(); ++i) {
        EXPECT_TRUE(t[i].path.starts_with("qv/") && t[i].path.ends_with(".svg")) << t[i].path;
        std::string_view b = t[i].bytes;
        EXPECT_TRUE(b.find("http://www.w3.org/2000/svg") != std::string_view::npos) << t[i].path;
        bool small_box = t[i].path == "qv/diamond.svg" || t[i].path == "qv/diamond-o.svg";
        EXPECT_NE(b.find(small_box ? "viewBox=\"0 0 10 10\"" : "viewBox=\"0 0 24 24\""),
                  std::string_view::npos)
            << t[i].path;
        EXPECT_LT(b.size(), 1200u) << t[i].path;
    }
    for (const char* crossed : {"qv/bell-off.svg", "qv/headphones-off.svg", "qv/mic-off.svg"}) {
        auto it = std::find_if(t.begin(), t.end(), [&](auto& a) { return a.path == crossed; });
        ASSERT_NE(it, t.end());
        EXPECT_NE(it->bytes.find("mask"), std::string_view::npos) << crossed;
        EXPECT_NE(it->bytes.find("stroke-width=\"5.5\""), std::string_view::npos) << crossed;
    }
}

TEST(BuiltinAssets, LoadRules) {
    auto kit = std::make_shared<FakeKit>();
    BuiltinAssetSource src(kit);
    auto bell = src.load("qv/bell.svg");
    ASSERT_TRUE(bell && *bell);
    EXPECT_TRUE((*bell)->contains("<svg"));
    // No extension, wrong case, the bare prefix, and a kit path behind the prefix. The last would
    // return the kit's bytes if the prefix were stripped and the rest passed on.
    for (const char* miss : {"qv/bell", "qv/BELL.svg", "qv/", "qv/icons/kit.svg"}) {
        auto r = src.load(miss);
        ASSERT_TRUE(r) << miss;
        EXPECT_FALSE(r->has_value()) << miss;
    }
    EXPECT_EQ(**src.load("icons/kit.svg"), QByteArray("kit"));
    EXPECT_EQ(**src.load("q"), QByteArray("kit")) << "short paths go to the kit";
    // Only an error makes the outer value empty; a path that is merely unknown would still give
    // true here.
    EXPECT_FALSE(src.load("broken").has_value()) << "the kit's error passes through";
}

TEST(BuiltinAssets, ListRules) {
    auto kit = std::make_shared<FakeKit>();
    BuiltinAssetSource src(kit);
    auto all = src.list("qv/");
    ASSERT_TRUE(all);
    // The kit's single entry comes first, then the 75 of the table.
    ASSERT_EQ(all->size(), 76u);
    EXPECT_EQ((*all)[0], "icons/kit.svg");
    EXPECT_EQ((*all)[1], "qv/anime-wall.webp");
    auto mic = src.list("qv/mic");
    ASSERT_TRUE(mic);
    // The prefix is matched as plain text, not as a folder, so "qv/mic" finds both icons. Their
    // order is not byte order, which would put "mic-off" first, as '-' sorts before '.'.
    EXPECT_EQ(*mic, (std::vector<std::string>{"icons/kit.svg", "qv/mic.svg", "qv/mic-off.svg"}));
    kit->fail_list = true;
    EXPECT_FALSE(src.list("qv/").has_value());
}

TEST(BuiltinAssets, WallpaperDecodes) {
    tfw::testing::ensure_app();
    auto w = builtin_assets()[0];
    QImage img =
        QImage::fromData(reinterpret_cast<const uchar*>(w.bytes.data()), static_cast<int>(w.bytes.size()));
    ASSERT_FALSE(img.isNull()) << "needs the WebP image plugin";
    EXPECT_EQ(img.size(), QSize(1280, 800));
    EXPECT_FALSE(img.hasAlphaChannel());
}

TEST(SkinBackground, OnlyInAnime) {
    for (uint8_t style : {0, 2, 3})
        for (bool dark : {true, false}) {
            theme_state().ui_style = style;
            theme_state().dark = dark;
            EXPECT_FALSE(skin_background().has_value());
        }
    tfw::testing::ensure_app();
    register_builtin_assets();
    theme_state().ui_style = 1;
    auto bg = skin_background();
    // Put back before the first assertion, since a failing ASSERT leaves the test at once and
    // style 1 would stay set for later tests.
    theme_state().ui_style = 0;
    ASSERT_TRUE(bg.has_value());
    tfw::Node* root = tfw::testing::lay_out(tfw::div("root").relative().child(*bg), 640, 400);
    tfw::Node* layer = tfw::testing::find_in(root, "skin-bg");
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->rect(), QRectF(0, 0, 640, 400));
    // The base colour is fully opaque (alpha FF) and lies beneath the picture.
    EXPECT_EQ(tfw::to_argb(layer->cs->bg.a), 0xFF1A1025u);
    tfw::Node* pic = layer->first;
    ASSERT_TRUE(pic && pic->kind == tfw::Kind::Image);
    EXPECT_EQ(pic->asset, "qv/anime-wall.webp");
    EXPECT_EQ(pic->cs->fit, tfw::Fit::Cover);
    EXPECT_EQ(pic->rect(), QRectF(0, 0, 640, 400));
    tfw::Node* wash = tfw::testing::find_in(root, "skin-wash");
    EXPECT_EQ(wash->rect(), QRectF(0, 0, 640, 400));
    // The wash is translucent so the picture shows through: 0.78 * 255 is 198.9, rounded to 199 or
    // C7, which gives 0xC7140A20.
    EXPECT_EQ(tfw::to_argb(wash->cs->bg.a), (uint32_t(std::lround(0.78f * 255)) << 24) | 0x140A20u);
}
