#pragma once

namespace tamvex {

// Sets OpenSSL up for the process. Every part that reaches OpenSSL calls it before its first use
// (a job's, the token's protection, a digest, a secure link, or libcurl's own initialisation),
// whichever thread comes first: the first use of all decides whether an exit clean-up is registered.
void init_openssl();

}  // namespace tamvex
