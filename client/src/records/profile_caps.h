#pragma once

#include "records/profile.h"

#include <cstddef>

namespace tamvex {

// Cuts what a server may send without end to what the profile card shows: each text to a few hundred
// characters (the about text to kMaxProfileBio), the mutual servers and friends to kMaxProfileMutuals,
// the member's roles to kMaxProfileRoles.
void cap_profile(Profile& profile);
inline constexpr std::size_t kMaxProfileText = 256;
inline constexpr std::size_t kMaxProfileBio = 1000;
inline constexpr std::size_t kMaxProfileMutuals = 200;
inline constexpr std::size_t kMaxProfileRoles = 250;

}  // namespace tamvex
