#define TAMVEX_CURL_LIB_IMPL
#include "net/curl_lib.h"

#include "crypto/openssl_init.h"
#include "util/shared_library.h"
#include "util/startup_marks.h"

#include <dlfcn.h>

namespace tamvex {

namespace {

// Debian builds the libraries libcurl brings to bind every call as they load. Looked up through
// the process's sixty libraries, their load took ~8 ms of the I/O thread while the first frame was
// made; looked up among their own set first, ~5. Two of that set call socketpair, which the program
// makes close-on-exec (net/http_agent.cpp): libcurl itself, loaded as before once these are there,
// and p11-kit (brought by the TLS library of the LDAP and RTMP parts), loaded first as before so
// that the set finds it bound already. Every other call reaches the same function either way. A
// library another system lacks is skipped: libcurl then loads what it needs itself.
void preload_curl_libraries() {
    (void)dlopen("libp11-kit.so.0", RTLD_LAZY | RTLD_LOCAL);
    preload_libraries_bound_among_themselves({"libnghttp2.so.14", "libidn2.so.0", "librtmp.so.1",
                                              "libssh2.so.1", "libpsl.so.5", "libgssapi_krb5.so.2",
                                              "libldap-2.5.so.0", "liblber-2.5.so.0", "libbrotlidec.so.1"});
}

}  // namespace

const CurlLib& curl_lib() {
    // Loaded once, and kept for the life of the process.
    static const CurlLib loaded = [] {
        CurlLib lib;
        init_openssl();  // before libcurl's own initialisation reaches OpenSSL
        preload_curl_libraries();
        const bool all = load_shared_library("libcurl.so.4", {TAMVEX_CURL_FUNCTIONS(TAMVEX_LIB_ENTRY)});
        lib.loaded = all && lib.curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        startup_mark("curl-loaded");
        return lib;
    }();
    return loaded;
}

}  // namespace tamvex
