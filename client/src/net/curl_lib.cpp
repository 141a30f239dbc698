#define TAMVEX_CURL_LIB_IMPL
#include "net/curl_lib.h"

#include "crypto/openssl_init.h"
#include "util/shared_library.h"
#include "util/startup_marks.h"

namespace tamvex {

const CurlLib& curl_lib() {
    // Loaded once, and kept for the life of the process.
    static const CurlLib loaded = [] {
        CurlLib lib;
        init_openssl();  // before libcurl's own initialisation reaches OpenSSL
        const bool all = load_shared_library("libcurl.so.4", {TAMVEX_CURL_FUNCTIONS(TAMVEX_LIB_ENTRY)});
        lib.loaded = all && lib.curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        startup_mark("curl-loaded");
        return lib;
    }();
    return loaded;
}

}  // namespace tamvex
