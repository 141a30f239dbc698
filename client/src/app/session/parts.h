#pragma once

// The parts of the view that one signed-in session owns, as one list: the session's start makes
// each anew and the log-out ends each (session/logout.cpp), both by walking this list.

#include <memory>
#include <type_traits>
#include <utility>

namespace tamvex {

struct SignedIn;
struct VoiceOfSession;
struct ServersOfSession;
struct ChatOfSession;
struct SocialOfSession;
struct EmbedsOfSession;
struct PickerOfSession;
struct PicturesOfSession;
struct UpdatesOfSession;
struct PrefsOfSession;
struct LoadsOfSession;

template <class... Parts>
struct SessionPartList {};

// In the order the log-out ends them: the call before the connection it runs on, the connection
// before what was open, the preferences after every part that reads them, and the loads last, so
// that what the others' ends started still counts as the ended session's. A new part goes here;
// its feature state derives from it.
using SessionParts = SessionPartList<VoiceOfSession, SignedIn, ServersOfSession, ChatOfSession,
                                     SocialOfSession, EmbedsOfSession, PickerOfSession, PicturesOfSession,
                                     UpdatesOfSession, PrefsOfSession, LoadsOfSession>;

template <class Part, class... Parts>
constexpr bool is_session_part(SessionPartList<Parts...>) {
    return (std::is_same_v<Part, Parts> || ...);
}

// The base of every part (`struct FooOfSession : SessionPart<FooOfSession>`), and so the mark of what
// belongs to one account, whatever the type is named: a part that the list leaves out does not
// build, one in the list that does not derive from it does not either, nor one without its log-out
// step (logout.cpp).
template <class Part>
struct SessionPart {
    SessionPart() noexcept {
        static_assert(is_session_part<Part>(SessionParts{}),
                      "a part of the session is missing from SessionParts");
    }
};

template <class... Parts>
constexpr bool all_marked_as_parts(SessionPartList<Parts...>) {
    return (std::is_base_of_v<SessionPart<Parts>, Parts> && ...);
}

// The text inputs the view keeps from one session to the next (each made on first use): what one
// account typed is never the next one's. Each is a `SessionInput` named by its tag; the log-out
// empties every input of this list (logout.cpp), an input whose tag the list leaves out does not
// build, and a tag in the list without its place in logout.cpp does not either.
struct ComposerInput;
struct ForwardSearchInput;
struct ChatSearchInput;
struct FriendAddInput;
struct PromptInput;
struct BugReportInput;
struct ServerDialogInput;
struct ServerDialogSearchInput;
struct PickerSearchInput;

template <class... Tags>
struct SessionInputList {};

using SessionInputs =
    SessionInputList<ComposerInput, ForwardSearchInput, ChatSearchInput, FriendAddInput, PromptInput,
                     BugReportInput, ServerDialogInput, ServerDialogSearchInput, PickerSearchInput>;

template <class Tag, class... Tags>
constexpr bool is_session_input(SessionInputList<Tags...>) {
    return (std::is_same_v<Tag, Tags> || ...);
}

// The slot of one such input: the owning pointer it is (`std::unique_ptr` or `std::shared_ptr` of
// the input), tagged.
template <class Tag, class Ptr>
struct SessionInput : Ptr {
    SessionInput() noexcept {
        static_assert(is_session_input<Tag>(SessionInputs{}),
                      "a text input of the view is missing from SessionInputs");
    }
    SessionInput& operator=(Ptr made) noexcept {
        Ptr::operator=(std::move(made));
        return *this;
    }
};

}  // namespace tamvex
