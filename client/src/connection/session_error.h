#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace boost::system {
class error_code;
}

namespace tamvex {

enum class IoErrorKind {
    WouldBlock,
    TimedOut,
    Interrupted,
    ConnectionReset,
    ConnectionAborted,
    BrokenPipe,
    UnexpectedEof,
    Other,
};

// Why a WebSocket session ended: an error of the WebSocket library (I/O, protocol or other), or any
// other failure, which carries only its text.
struct SessionError {
    enum class Form { Io, Protocol, LibraryOther, Other };

    Form form = Form::Other;
    IoErrorKind io_kind = IoErrorKind::Other;
    std::optional<int> os_code;
    std::string text;
    bool unauthorised = false;  // the handshake was refused with 401: retrying cannot help
    bool asked_by_client = false;  // the client reset the link itself

    static SessionError other(std::string text) {
        return SessionError{Form::Other, IoErrorKind::Other, {}, std::move(text)};
    }
    static SessionError reset_by_client() {
        SessionError e = other("сброс соединения");
        e.asked_by_client = true;
        return e;
    }
    static SessionError refused_as_unauthorised(std::string text) {
        SessionError e = other(std::move(text));
        e.unauthorised = true;
        return e;
    }
    static SessionError io(IoErrorKind kind, std::optional<int> os_code, std::string text) {
        return SessionError{Form::Io, kind, os_code, std::move(text)};
    }
    static SessionError from_error_code(const boost::system::error_code& ec);
    // The text of a transport error: the system's in Russian (platform/system_errors), a name the
    // resolver did not find as such, the library's own otherwise.
    static std::string error_code_text(const boost::system::error_code& ec);

    bool is_library() const { return form != Form::Other; }
};

// The error class texts of a session's end.
std::string_view classify_session_end(const SessionError& error);

// Errors a read may meet and survive: would-block, timed-out, interrupted, or the system codes that mean so.
bool is_transient_io_error(const SessionError& error);

}  // namespace tamvex
