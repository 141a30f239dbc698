#pragma once

#include <string_view>

namespace tamvex {

// "localhost", 127.0.0.0/8 and ::1 (with or without brackets): the only hosts that may be reached
// without TLS.
bool is_loopback_host(std::string_view host);

}  // namespace tamvex
