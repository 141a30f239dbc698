/*
 * Serves the application's own assets next to those of the UI kit, and builds the wallpaper layer
 * that uses one of them. The source wraps the kit's source and tells the two apart by path prefix.
 * The wallpaper's image is found only once the source has been registered.
 */
#include "theme/assets.h"

#include <cstdlib>
#include <mutex>

#include "builtin_assets.h"
#include "theme/palette.h"
#include "theme/theme_state.h"

namespace tamvex {

BuiltinAssetSource::BuiltinAssetSource(std::shared_ptr<tfw::AssetSource> kit) : kit_(std::move(kit)) {}

std::expected<std::optional<QByteArray>, tfw::AssetError> BuiltinAssetSource::load(std::string_view path) {
    if (path.size() >= 3 && path.starts_with("qv/")) {
        // The result wraps the table's bytes without a copy, so they must outlive it.
        for (const BuiltinAsset& a : builtin_assets())
            if (a.path.size() == path.size() && a.path == path)
                return QByteArray::fromRawData(a.bytes.data(), static_cast<qsizetype>(a.bytes.size()));
        // An unknown name is a successful load without a value, not an error.
        return std::optional<QByteArray>{};
    }
    return kit_->load(path);
}

std::expected<std::vector<std::string>, tfw::AssetError> BuiltinAssetSource::list(std::string_view path) {
    auto kit = kit_->list(path);
    if (!kit) return kit;
    std::vector<std::string> out = std::move(*kit);
    // Built-in paths are matched by their plain beginning, so an empty `path` lists them all after
    // the kit's.
    for (const BuiltinAsset& a : builtin_assets())
        if (a.path.starts_with(path)) out.emplace_back(a.path);
    return out;
}

void register_builtin_assets() {
    tfw::set_asset_source(std::make_shared<BuiltinAssetSource>(tfw::kit_asset_source()));
}

std::optional<tfw::Element> skin_background() {
    if (theme_style() != UiStyle::Anime) return std::nullopt;
    return tfw::div("skin-bg")
        .absolute()
        .inset(0)
        .overflow_hidden()
        .bg(tfw::hsla_from_packed(0x1A1025))
        .child(tfw::img("qv/anime-wall.webp").w(tfw::pct(100)).h(tfw::pct(100)).fit(tfw::Fit::Cover))
        .child(tfw::div("skin-wash").absolute().inset(0).bg(tfw::hsla_from_packed(0x140A20, 0.78f)));
}

}  // namespace tamvex
