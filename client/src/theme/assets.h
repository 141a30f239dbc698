#pragma once

#include <memory>
#include <optional>

#include "tfw/assets.h"
#include "tfw/element.h"

namespace tamvex {

// The application's asset source: "qv/..." paths come from the built-in table (never from the
// kit), every other path goes to the kit's source unchanged.
class BuiltinAssetSource : public tfw::AssetSource {
  public:
    explicit BuiltinAssetSource(std::shared_ptr<tfw::AssetSource> kit);
    std::expected<std::optional<QByteArray>, tfw::AssetError> load(std::string_view path) override;
    std::expected<std::vector<std::string>, tfw::AssetError> list(std::string_view path) override;

  private:
    std::shared_ptr<tfw::AssetSource> kit_;
};

// Registers the built-in source (over the kit's) with the UI layer; done once at launch.
void register_builtin_assets();

// The anime wallpaper layer for the bottom of the window's root; nothing in the other styles.
std::optional<tfw::Element> skin_background();


}  // namespace tamvex
