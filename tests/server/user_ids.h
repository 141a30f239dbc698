#pragma once

// The test users' ids: decimal digit strings, as the service's ids are. User n is kUserIdBase + n,
// the named ones ("100000000000000002" is user 2) and the made ones alike.

#include <cstdint>
#include <string>

namespace vdrm_test {

inline constexpr std::int64_t kUserIdBase = 100'000'000'000'000'000;

inline std::string user_id(std::int64_t n) {
    return std::to_string(kUserIdBase + n);
}

}  // namespace vdrm_test
