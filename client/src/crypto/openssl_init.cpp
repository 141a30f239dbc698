#include "crypto/openssl_init.h"

#include <openssl/crypto.h>

namespace tamvex {

void init_openssl() {
    // OpenSSL's own exit clean-up would free what a job still at work uses, and a thread that ends
    // after it keeps its per-thread state for good. Initialised here first, it registers none: the
    // process's end frees everything anyway. Its settings file is read here too: read by a job's
    // first request, it left that thread an error state that nothing owned.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_CONFIG, nullptr);
}

}  // namespace tamvex
