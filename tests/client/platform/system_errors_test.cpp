// The system's error messages in the interface's language: the table, and the failures a user meets
// (a refused connection, a reset one, a missing file) as the client's layers report them.
#include "platform/system_errors/system_errors.h"
#include "connection/session_error.h"
#include "net/http_agent.h"

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>

namespace tamvex {
namespace {

TEST(SystemErrorText, CommonErrorsInRussianTheRestByTheirCode) {
    const std::pair<int, std::string> cases[] = {
        {ECONNREFUSED, "Подключение отклонено"},
        {ECONNRESET, "Соединение сброшено другой стороной"},
        {ETIMEDOUT, "Время ожидания истекло"},
        {ENOENT, "Нет такого файла или папки"},
        {EACCES, "Отказано в доступе"},
        {EPERM, "Операция не позволена"},
        {EXDEV, "Системная ошибка " + std::to_string(EXDEV)},
        {0, "Системная ошибка 0"},
        {-1, "Системная ошибка -1"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(system_error_text(code), text) << code;
        EXPECT_EQ(system_error_text(std::error_code(code, std::system_category())), text) << code;
        EXPECT_EQ(system_error_text(std::error_code(code, std::generic_category())), text) << code;
    }
    // Another category keeps its own words.
    const auto future = std::make_error_code(std::future_errc::no_state);
    EXPECT_EQ(system_error_text(future), future.message());
}

TEST(SystemErrorText, TheTransportsReportInRussian) {
    // A file that is not there, as the filesystem library reports it.
    std::error_code ec;
    (void)std::filesystem::file_size("/nonexistent-folder-of-the-test/file", ec);
    EXPECT_EQ(system_error_text(ec), "Нет такого файла или папки");

    // The WebSocket side: the asio errors of a reset connection and of a name not found.
    EXPECT_EQ(SessionError::from_error_code(boost::asio::error::connection_reset).text,
              "Соединение сброшено другой стороной");
    EXPECT_EQ(SessionError::from_error_code(boost::asio::error::host_not_found).text, kNameNotResolved);
    EXPECT_EQ(SessionError::from_error_code(boost::asio::error::timed_out).text, "Время ожидания истекло");

    // The REST side: a loopback port nobody listens on refuses the connection.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ::close(s);  // bound, never listened: the port is free and closed
    HttpAgent agent({});
    HttpCall call;
    call.url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/me";
    const HttpOutcome out = agent.perform(call);
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(*out.failure, "Подключение отклонено");
}

}  // namespace
}  // namespace tamvex
