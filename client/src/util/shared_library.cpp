#include "util/shared_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace tamvex {

bool load_shared_library(const char* soname,
                         std::initializer_list<std::pair<const char*, void**>> functions) {
    // Functions are bound when first called: libcurl brings two dozen libraries, and binding all
    // their calls while it loads looked each one up in every library of the process (about 2 ms of
    // the I/O thread's processor time before the first request).
    void* handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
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

void preload_libraries_bound_among_themselves(std::initializer_list<const char*> sonames) {
    // The sanitizers' runtime must see every call, and refuses the flag: the libraries then load
    // with the one that brings them, as any other.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    for (const char* soname : sonames) (void)dlopen(soname, RTLD_LAZY | RTLD_LOCAL | RTLD_DEEPBIND);
#else
    (void)sonames;
#endif
}

}  // namespace tamvex
