/*
 * Serves assets by path from one process-wide source, falling back to icons compiled into the
 * program while none is set. The lock covers only the source pointer: callers get their own shared
 * reference, so loading runs outside it and a source replaced meanwhile lives until they finish.
 */
#include "tfw/assets.h"

#include <mutex>

namespace tfw {

namespace {

struct KitAsset {
    std::string_view path;
    std::string_view bytes;
};

constexpr KitAsset kKitAssets[] = {
    {"kit/caret-down.svg",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M6 9l6 6 6-6" fill="none" stroke="black" stroke-width="2"/></svg>)"},
    {"kit/check.svg",
     R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M5 12l5 5 9-10" fill="none" stroke="black" stroke-width="2"/></svg>)"},
};

class KitSource : public AssetSource {
  public:
    std::expected<std::optional<QByteArray>, AssetError> load(std::string_view path) override {
        // The bytes are wrapped, not copied, which holds because the literals last as long as the
        // program.
        for (const auto& a : kKitAssets)
            if (a.path == path)
                return QByteArray::fromRawData(a.bytes.data(), static_cast<qsizetype>(a.bytes.size()));
        // A miss is a success holding nothing, distinct from an error; load_asset turns both into
        // nullopt.
        return std::optional<QByteArray>{};
    }
    // Matches by plain prefix, so an empty path lists everything.
    std::expected<std::vector<std::string>, AssetError> list(std::string_view path) override {
        std::vector<std::string> out;
        for (const auto& a : kKitAssets)
            if (a.path.starts_with(path)) out.emplace_back(a.path);
        return out;
    }
};

std::mutex g_mu;
std::shared_ptr<AssetSource> g_source;

}  // namespace

std::shared_ptr<AssetSource> kit_asset_source() {
    static auto k = std::make_shared<KitSource>();
    return k;
}

void set_asset_source(std::shared_ptr<AssetSource> src) {
    std::lock_guard lk(g_mu);
    g_source = std::move(src);
}

std::shared_ptr<AssetSource> asset_source() {
    std::lock_guard lk(g_mu);
    return g_source ? g_source : kit_asset_source();
}

std::optional<QByteArray> load_asset(std::string_view path) {
    auto r = asset_source()->load(path);
    if (!r) return std::nullopt;
    return *r;
}

}  // namespace tfw
