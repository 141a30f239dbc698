// The system's error messages in the interface's language: the table, and the failures a user meets
// (a refused connection, a reset one, a missing file) as the client's layers report them.
#include "platform/system_errors/system_errors.h"
#include "connection/session_error.h"
#include "net/http_agent.h"
#include "testing/ports.h"

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>

#include <pulse/def.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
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
    const auto port = testing_ports::closed_loopback_port();
    ASSERT_NE(port, 0);
    HttpAgent agent({});
    HttpCall call;
    call.url = "http://127.0.0.1:" + std::to_string(port) + "/me";
    const HttpOutcome out = agent.perform(call);
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(*out.failure, "Подключение отклонено");
}

// The loader's own words for a library it refused, as the suppressor's and the web player's loaders
// pass them on: the system's reason in Russian, or that the file is no library.
TEST(SystemErrorText, TheLoadersRefusalsReadInRussian) {
    const auto dir = std::filesystem::temp_directory_path() / ("loader-texts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "text.so") << "not a library, only words";
    std::ofstream(dir / "empty.so");
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {dir / "missing.so", "Нет такого файла или папки"},
        {dir / "text.so", "Файл не является библиотекой, которую можно загрузить"},
        {dir / "empty.so", "Файл не является библиотекой, которую можно загрузить"},
        {dir, "Это папка, а не файл"},
    };
    for (const auto& [path, text] : cases) {
        ::dlerror();
        void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_EQ(lib, nullptr) << path;
        const char* said = ::dlerror();
        ASSERT_NE(said, nullptr);
        EXPECT_EQ(library_error_text(said), text) << said;
    }
    std::filesystem::remove_all(dir);
    EXPECT_EQ(library_error_text(nullptr), "Файл не является библиотекой, которую можно загрузить");
    // A file name that merely ends like a reason is no reason.
    EXPECT_EQ(library_error_text("No such file or directory"),
              "Файл не является библиотекой, которую можно загрузить");
}

TEST(SystemErrorText, TheSoundServersErrorsReadInRussian) {
    const std::pair<int, std::string> cases[] = {
        {PA_ERR_CONNECTIONREFUSED, "Подключение отклонено"},
        {PA_ERR_ACCESS, "Отказано в доступе"},
        {PA_ERR_TIMEOUT, "Время ожидания истекло"},
        {PA_ERR_NOENTITY, "Нет такого устройства или потока"},
        {PA_ERR_CONNECTIONTERMINATED, "Соединение со звуковым сервером разорвано"},
        {PA_ERR_PROTOCOL, "Системная ошибка " + std::to_string(PA_ERR_PROTOCOL)},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(sound_server_error_text(code), text) << code;
}

}  // namespace
}  // namespace tamvex
