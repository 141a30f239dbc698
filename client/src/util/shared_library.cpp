#include "util/shared_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace tamvex {

bool load_shared_library(const char* soname,
                         std::initializer_list<std::pair<const char*, void**>> functions) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s could not be loaded: %s\n", soname, dlerror());
        return false;
    }
    bool all = true;
    for (const auto& [name, slot] : functions) {
        *slot = dlsym(handle, name);
        if (!*slot) {
            std::fprintf(stderr, "%s has no %s\n", soname, name);
            all = false;
        }
    }
    return all;
}

}  // namespace tamvex
