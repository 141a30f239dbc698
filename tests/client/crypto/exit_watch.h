#pragma once

namespace tamvex::testing {

// Whether libcrypto has registered an exit handler in this process so far.
bool crypto_exit_handler_registered();

}  // namespace tamvex::testing
