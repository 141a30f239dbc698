#pragma once

namespace tamvex {

// Sets OpenSSL up for the process before a request's first use of it (a job's, or libcurl's own
// initialisation on whichever thread loads it first).
void init_openssl();

}  // namespace tamvex
