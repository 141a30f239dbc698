/*
 * Finds the player module, loads it once and wraps its C entry in a factory. Calling the factory
 * loads the module if needed, asks it for a host and hands that host to a shared pointer. The load
 * result, good or bad, is kept for the life of the process, so a failed load is not retried.
 */
#include "youtube/web_player_loader.h"

#include "platform/system_errors/system_errors.h"
#include "youtube/web_player.h"

#include <QPointer>
#include <QWidget>

#include <dlfcn.h>

#include <fstream>
#include <mutex>
#include <string>

namespace tamvex {

namespace {

namespace fs = std::filesystem;

constexpr const char* kModuleName = "libtamvex_web_player.so";

fs::path& module_path() {
    static fs::path p;
    return p;
}

// After the load either open is set or error says why it is not.
struct Module {
    decltype(&tamvex_web_player_open) open = nullptr;
    std::string error;
};

// Loaded once and never unloaded: hosts made by it may outlive any caller.
const Module& module() {
    static Module m;
    static std::once_flag once;
    std::call_once(once, [] {
        const fs::path path = web_player_module();
        // RTLD_NOW makes an unresolved symbol fail here with a message instead of in the middle of
        // a later call.
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            m.error = "встроенный браузер не загружен (" + library_error_text(dlerror()) + ")";
            return;
        }
        auto abi = reinterpret_cast<decltype(&tamvex_web_player_abi)>(dlsym(lib, "tamvex_web_player_abi"));
        auto open = reinterpret_cast<decltype(&tamvex_web_player_open)>(dlsym(lib, "tamvex_web_player_open"));
        // The number is compared before open is ever called, because both sides must agree on its
        // signature and on PlayerHost's virtual table.
        if (!abi || !open || abi() != kWebPlayerAbi) {
            m.error = "встроенный браузер другой версии";
            return;
        }
        m.open = open;
    });
    return m;
}

}  // namespace

// Has to run before the first opening, as the path is read only during the one load. An empty path
// brings back the default.
void set_web_player_module(fs::path path) {
    module_path() = std::move(path);
}

fs::path web_player_module() {
    if (!module_path().empty()) return module_path();
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // If the program's own path cannot be read, the bare name leaves the search to the dynamic
    // loader.
    return ec ? fs::path(kModuleName) : self.parent_path() / kModuleName;
}

PlayerHostFactory web_player_factory(QWidget* parent) {
    // The factory may outlive the widget; QPointer turns null when the widget is destroyed, and
    // the check below then refuses.
    return [parent = QPointer<QWidget>(parent)](const PlayerHostRequest& request) -> PlayerHostResult {
        if (!parent) return std::unexpected(std::string("нет окна для плеера"));
        const Module& m = module();
        if (!m.open) return std::unexpected(m.error);
        std::string error;
        PlayerHost* host = m.open(parent.data(), &request, &error);
        if (!host) return std::unexpected(error.empty() ? std::string("встроенный браузер не открылся") : error);
        // The shared pointer takes ownership and deletes through the virtual destructor, whose
        // code lives in the module.
        return std::shared_ptr<PlayerHost>(host);
    };
}

bool web_engine_mapped() {
    // If the file cannot be opened, the loop reads nothing and the answer is false.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libQt6WebEngineCore") != std::string::npos) return true;
    return false;
}

}  // namespace tamvex
