#pragma once

// The parts of the view that one signed-in session owns, as one list: the session's start makes
// each anew and the log-out ends each (session/logout.cpp), both by walking this list.

#include <type_traits>

namespace tamvex {

struct SignedIn;
struct VoiceOfSession;
struct ServersOfSession;
struct ChatOfSession;
struct SocialOfSession;
struct EmbedsOfSession;
struct PickerOfSession;

template <class... Parts>
struct SessionPartList {};

// In the order the log-out ends them: the call before the connection it runs on, the connection
// before what was open. A new part goes here; its feature state derives from it.
using SessionParts = SessionPartList<VoiceOfSession, SignedIn, ServersOfSession, ChatOfSession,
                                     SocialOfSession, EmbedsOfSession, PickerOfSession>;

template <class Part, class... Parts>
constexpr bool is_session_part(SessionPartList<Parts...>) {
    return (std::is_same_v<Part, Parts> || ...);
}

// The base of every part (`struct FooOfSession : SessionPart<FooOfSession>`): a part that the list
// leaves out does not build, and one in the list without its log-out step (logout.cpp) does not either.
template <class Part>
struct SessionPart {
    SessionPart() noexcept {
        static_assert(is_session_part<Part>(SessionParts{}),
                      "a part of the session is missing from SessionParts");
    }
};

}  // namespace tamvex
