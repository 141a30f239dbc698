#pragma once

#include <QByteArray>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tfw {

struct AssetError {
    std::string message;
};

// Where the layer gets icons and pictures by path. Read from any thread: implementations only
// read constant data or lock themselves.
class AssetSource {
  public:
    virtual ~AssetSource() = default;
    virtual std::expected<std::optional<QByteArray>, AssetError> load(std::string_view path) = 0;
    virtual std::expected<std::vector<std::string>, AssetError> list(std::string_view path) = 0;
};

// The kit's own assets ("kit/..." icons used by its views).
std::shared_ptr<AssetSource> kit_asset_source();
// The application's source; the kit's until the application registers its own.
void set_asset_source(std::shared_ptr<AssetSource> src);
std::shared_ptr<AssetSource> asset_source();
// Loads through the registered source; errors and misses give nothing.
std::optional<QByteArray> load_asset(std::string_view path);

}  // namespace tfw
