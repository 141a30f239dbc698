#pragma once

#include <string_view>

namespace tamvex {

// "localhost", 127.0.0.0/8 and ::1 (with or without brackets): the only hosts that may be reached
// without TLS.
bool is_loopback_host(std::string_view host);
// "localhost" in any case, without a trailing dot: the loopback name, which is never resolved through
// DNS but connected to 127.0.0.1 or ::1.
bool is_loopback_name(std::string_view host);

}  // namespace tamvex
