// Every exit handler of the process passes here first: the program's own definition is the one the
// shared libraries bind to.
#include "client/crypto/exit_watch.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> g_crypto_registered{false};

using CxaAtexit = int (*)(void (*)(void*), void*, void*);

}  // namespace

extern "C" int __cxa_atexit(void (*fn)(void*), void* arg, void* dso) noexcept {
    static const auto real = reinterpret_cast<CxaAtexit>(::dlsym(RTLD_NEXT, "__cxa_atexit"));
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(fn), &info) != 0 && info.dli_fname &&
        std::strstr(info.dli_fname, "libcrypto"))
        g_crypto_registered.store(true);
    return real(fn, arg, dso);
}

namespace tamvex::testing {

bool crypto_exit_handler_registered() {
    return g_crypto_registered.load();
}

}  // namespace tamvex::testing
