/*
 * Runs tables through the address and error helpers of the websocket link, without opening a
 * socket. The address half turns an http base and a token into a ws address, splits such addresses
 * into what a connection needs, and decides which hosts count as this machine. The error half
 * builds session errors by hand or from Boost codes and checks the class string each one gets and
 * whether it is transient. The expected strings are exact, so a reworded message or class shows up
 * here.
 */
#include "connection/session_error.h"
#include "connection/ws_address.h"

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include <gtest/gtest.h>

namespace tamvex {
namespace {

TEST(WsAddress, SchemeSwapPathAndQuery) {
    struct Case {
        const char* base;
        const char* token;
        const char* address;
    } cases[] = {
        {"https://chat.example", "abc", "wss://chat.example/api/vendrimoor/ws?t=abc&v=0.2.44-alpha"},
        {"http://127.0.0.1:8080", "abc", "ws://127.0.0.1:8080/api/vendrimoor/ws?t=abc&v=0.2.44-alpha"},
        // Only the first occurrence of each scheme is turned.
        {"https://h/x?u=http://y", "a", "wss://h/x?u=ws://y/api/vendrimoor/ws?t=a&v=0.2.44-alpha"},
        // A token cannot change the query.
        {"http://localhost", "a&v=9 #", "ws://localhost/api/vendrimoor/ws?t=a%26v%3D9%20%23&v=0.2.44-alpha"},
        {"http://localhost", "eyJ.x-y_z~", "ws://localhost/api/vendrimoor/ws?t=eyJ.x-y_z~&v=0.2.44-alpha"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_ws_address(c.base, c.token), c.address) << c.base;
}

TEST(WsAddress, ParsesHostPortAndTarget) {
    // Without a port, ws gives 80, wss 443 and ftp 21, while an unknown scheme such as gopher
    // falls back to 443. The host is lowercased and loses its IPv6 brackets, but the header keeps
    // them and names a port only where the address did. User info and fragment are dropped, and an
    // empty path becomes a slash.
    struct Case {
        const char* address;
        const char* host;
        const char* port;
        const char* target;
        const char* host_header;
    } cases[] = {
        {"ws://127.0.0.1:8080/api/vendrimoor/ws?t=a", "127.0.0.1", "8080", "/api/vendrimoor/ws?t=a",
         "127.0.0.1:8080"},
        {"wss://Chat.Example/p", "chat.example", "443", "/p", "chat.example"},
        {"ws://h", "h", "80", "/", "h"},
        {"ftp://h/x", "h", "21", "/x", "h"},
        {"gopher://h/x", "h", "443", "/x", "h"},
        {"ws://[::1]:9/x", "::1", "9", "/x", "[::1]:9"},
        {"ws://user:pw@h:1/x#frag", "h", "1", "/x", "h:1"},
    };
    for (const auto& c : cases) {
        auto url = parse_ws_url(c.address);
        // Ends the test on a failed parse, before url is dereferenced below.
        ASSERT_TRUE(url.has_value()) << c.address;
        EXPECT_EQ(url->host, c.host) << c.address;
        EXPECT_EQ(url->port, c.port) << c.address;
        EXPECT_EQ(url->target, c.target) << c.address;
        EXPECT_EQ(url->host_header, c.host_header) << c.address;
    }
    // Covers a missing scheme or host, a port above 65535, a port with a letter, an unclosed
    // bracket and a space in the host.
    for (const char* bad : {"nonsense", "ws://", "ws://:80/x", "ws://h:99999/", "ws://h:8a/", "ws://[::1/x",
                            "ws://ho st/", "://h"}) {
        EXPECT_FALSE(parse_ws_url(bad).has_value()) << bad;
    }
    EXPECT_EQ(parse_ws_url("ws:///x").error(), "нет хоста");
}

TEST(WsAddress, LoopbackHosts) {
    for (const char* h : {"localhost", "LOCALHOST", "127.0.0.1", "127.3.4.5", "::1", "[::1]"})
        EXPECT_TRUE(is_loopback_host(h)) << h;
    // A trailing dot makes "localhost." a name for DNS, which may answer anything.
    for (const char* h : {"10.0.0.1", "example.com", "localhost.example.com", "128.0.0.1", "::2", "",
                          "localhost.", "LOCALHOST.", "[localhost]", "127.1", "127.0.0.1.", "0x7f000001",
                          "::ffff:127.0.0.1x", "localhost:80", "localhos", "xlocalhost"})
        EXPECT_FALSE(is_loopback_host(h)) << h;
    // Accepts the name alone, in any letter case; loopback addresses are refused here although
    // is_loopback_host takes them.
    EXPECT_TRUE(is_loopback_name("localhost"));
    EXPECT_TRUE(is_loopback_name("LocalHost"));
    for (const char* h : {"localhost.", "127.0.0.1", "::1", "localhost6", ""}) EXPECT_FALSE(is_loopback_name(h)) << h;
}

TEST(SessionErrorClass, Table) {
    using K = IoErrorKind;
    // For I/O errors the kind picks the class. Errors made with other() are matched on their exact
    // text: the heartbeat message with one trailing space already falls to ws_other_error, so
    // rewording a message changes its class.
    struct Case {
        SessionError error;
        const char* cls;
    } cases[] = {
        {SessionError::io(K::WouldBlock, 11, "x"), "ws_timeout"},
        {SessionError::io(K::TimedOut, 110, "x"), "ws_timeout"},
        {SessionError::io(K::ConnectionReset, 104, "x"), "ws_connection_reset"},
        {SessionError::io(K::ConnectionAborted, 103, "x"), "ws_connection_reset"},
        {SessionError::io(K::BrokenPipe, 32, "x"), "ws_connection_reset"},
        {SessionError::io(K::UnexpectedEof, {}, "x"), "ws_connection_reset"},
        {SessionError::io(K::Interrupted, 4, "x"), "ws_io_error"},
        {SessionError::io(K::Other, 5, "x"), "ws_io_error"},
        {SessionError{SessionError::Form::Protocol, K::Other, {}, "bad opcode"}, "ws_protocol_error"},
        {SessionError{SessionError::Form::LibraryOther, K::Other, {}, "x"}, "ws_other_error"},
        {SessionError::other("нет pong 20 с"), "ws_heartbeat_timeout"},
        {SessionError::other("сервер закрыл соединение"), "ws_remote_close"},
        {SessionError::other("нет pong 20 с "), "ws_other_error"},
        {SessionError::other("сброс соединения"), "ws_other_error"},
        // An operating-system failure before the handshake is not a library error.
        {SessionError::other("TCP h:1: Connection timed out"), "ws_other_error"},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_session_end(c.error), c.cls) << c.error.text;
}

TEST(SessionErrorClass, TransientErrors) {
    using K = IoErrorKind;
    EXPECT_TRUE(is_transient_io_error(SessionError::io(K::WouldBlock, {}, "")));
    EXPECT_TRUE(is_transient_io_error(SessionError::io(K::TimedOut, {}, "")));
    EXPECT_TRUE(is_transient_io_error(SessionError::io(K::Interrupted, {}, "")));
    // The kind is Other, but code 4 is EINTR on Linux, so the raw code alone is enough to make it
    // transient.
    EXPECT_TRUE(is_transient_io_error(SessionError::io(K::Other, 4, "")));
    EXPECT_FALSE(is_transient_io_error(SessionError::io(K::ConnectionReset, 104, "")));
    // The text is not consulted: an error that merely says "would block" is not transient.
    EXPECT_FALSE(is_transient_io_error(SessionError::other("would block")));
}

TEST(SessionErrorClass, FromErrorCodes) {
    auto sys = [](int v) {
        return SessionError::from_error_code(boost::system::error_code(v, boost::system::system_category()));
    };
    EXPECT_EQ(classify_session_end(sys(ECONNRESET)), "ws_connection_reset");
    EXPECT_EQ(classify_session_end(sys(ETIMEDOUT)), "ws_timeout");
    // The system's number is kept next to the kind derived from it.
    EXPECT_EQ(sys(ECONNRESET).os_code, ECONNRESET);
    // Asio's eof is not in the system category, so it needs its own mapping; it lands in the same
    // class as a reset.
    EXPECT_EQ(classify_session_end(SessionError::from_error_code(boost::asio::error::eof)),
              "ws_connection_reset");
}

}  // namespace
}  // namespace tamvex
