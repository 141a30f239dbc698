/*
 * Sorts Boost error codes into SessionError values and reads those back as an error class or as a
 * yes or no to "transient". from_error_code decides by the code's category, with error_code_text
 * supplying the wording; the other two functions look only at the resulting fields, so a change in
 * the mapping shifts their answers too.
 */
#include "connection/session_error.h"

#include "platform/system_errors/system_errors.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/system/error_code.hpp>

#include <cerrno>

namespace tamvex {

namespace asio_err = boost::asio::error;

std::string SessionError::error_code_text(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category() ||
        ec.category() == boost::system::generic_category())
        return system_error_text(ec.value());
    if (ec == asio_err::host_not_found || ec == asio_err::host_not_found_try_again || ec == asio_err::no_data)
        return kNameNotResolved;
    return ec.message();
}

SessionError SessionError::from_error_code(const boost::system::error_code& ec) {
    const std::string text = error_code_text(ec);
    // Only the category of `closed` matters: it is borrowed to recognise every code of Beast's
    // WebSocket errors, not just that one.
    if (ec.category() ==
        boost::beast::websocket::make_error_code(boost::beast::websocket::error::closed).category()) {
        return SessionError{Form::Protocol, IoErrorKind::Other, {}, text};
    }
    // Must come before the category tests below, which would make eof a plain Io error of kind
    // Other. As UnexpectedEof, a stream cut short is classed "ws_connection_reset".
    if (ec == asio_err::eof || ec == boost::asio::ssl::error::stream_truncated) {
        return io(IoErrorKind::UnexpectedEof, {}, text);
    }
    if (ec.category() == boost::system::system_category() ||
        ec.category() == boost::system::generic_category()) {
        IoErrorKind kind = IoErrorKind::Other;
        switch (ec.value()) {
            case EAGAIN:
                kind = IoErrorKind::WouldBlock;
                break;
            case ETIMEDOUT:
                kind = IoErrorKind::TimedOut;
                break;
            case EINTR:
                kind = IoErrorKind::Interrupted;
                break;
            case ECONNRESET:
                kind = IoErrorKind::ConnectionReset;
                break;
            case ECONNABORTED:
                kind = IoErrorKind::ConnectionAborted;
                break;
            case EPIPE:
                kind = IoErrorKind::BrokenPipe;
                break;
            default:
                break;
        }
        // The number is kept even when the kind stayed Other. A refused connection thus becomes
        // "ws_io_error", and is_transient_io_error can still recognise EINPROGRESS by its code.
        return io(kind, ec.value(), text);
    }
    if (ec.category() == asio_err::get_misc_category() || ec.category() == asio_err::get_netdb_category()) {
        // These codes are not errno values, so os_code stays empty and cannot be mistaken for one.
        return io(IoErrorKind::Other, {}, text);
    }
    // What remains, such as errors from the TLS library, ends up as "ws_other_error".
    return SessionError{Form::LibraryOther, IoErrorKind::Other, {}, text};
}

std::string_view classify_session_end(const SessionError& e) {
    switch (e.form) {
        case SessionError::Form::Io:
            switch (e.io_kind) {
                case IoErrorKind::WouldBlock:
                case IoErrorKind::TimedOut:
                    return "ws_timeout";
                case IoErrorKind::ConnectionReset:
                case IoErrorKind::ConnectionAborted:
                case IoErrorKind::BrokenPipe:
                case IoErrorKind::UnexpectedEof:
                    return "ws_connection_reset";
                // Interrupted and Other come here.
                default:
                    return "ws_io_error";
            }
        case SessionError::Form::Protocol:
            return "ws_protocol_error";
        case SessionError::Form::LibraryOther:
            return "ws_other_error";
        case SessionError::Form::Other:
            // These are matched by their exact text, so rewording the message where it is raised
            // silently turns the class into "ws_other_error". A reset by the client has a
            // different text and gets that class as well.
            if (e.text == "нет pong 20 с") return "ws_heartbeat_timeout";
            if (e.text == "сервер закрыл соединение") return "ws_remote_close";
            return "ws_other_error";
    }
    return "ws_other_error";
}

bool is_transient_io_error(const SessionError& e) {
    if (e.form != SessionError::Form::Io) return false;
    if (e.io_kind == IoErrorKind::WouldBlock || e.io_kind == IoErrorKind::TimedOut ||
        e.io_kind == IoErrorKind::Interrupted) {
        return true;
    }
    // The kind alone misses EINPROGRESS, for which from_error_code has no case, and errors built
    // through io() with a vaguer kind than their code. An empty os_code gives false.
    return e.os_code && (*e.os_code == EINTR || *e.os_code == EAGAIN || *e.os_code == EINPROGRESS ||
                         *e.os_code == ETIMEDOUT);
}

}  // namespace tamvex
