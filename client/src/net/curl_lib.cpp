#define TAMVEX_CURL_LIB_IMPL
#include "net/curl_lib.h"

#include <dlfcn.h>

#include <cstdio>

namespace tamvex {

const CurlLib& curl_lib() {
    static const CurlLib lib = [] {
        CurlLib l;
        void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            std::fprintf(stderr, "http: libcurl could not be loaded: %s\n", dlerror());
            return l;
        }
        bool all = true;
#define TAMVEX_CURL_LOOKUP(name)                                   \
    l.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name)); \
    if (!l.name) {                                                 \
        std::fprintf(stderr, "http: libcurl has no %s\n", #name);  \
        all = false;                                               \
    }
        TAMVEX_CURL_FUNCTIONS(TAMVEX_CURL_LOOKUP)
#undef TAMVEX_CURL_LOOKUP
        // The library stays loaded for the life of the process.
        l.loaded = all && l.curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        return l;
    }();
    return lib;
}

}  // namespace tamvex
