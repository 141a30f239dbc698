/*
 * Turns error numbers and library messages into Russian text for the interface. An errno value is
 * looked up in a switch, and an error_code or a dynamic loader message is first reduced to such a
 * number so that it ends in the same switch. Sound server codes have a switch of their own, which
 * borrows errno texts where the meaning is the same. No state is kept between calls.
 */
#include "platform/system_errors/system_errors.h"

#include <pulse/def.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tamvex {

std::string system_error_text(int code) {
    switch (code) {
        case ECONNREFUSED:
            return "Подключение отклонено";
        case ECONNRESET:
            return "Соединение сброшено другой стороной";
        case ETIMEDOUT:
            return "Время ожидания истекло";
        case ENOENT:
            return "Нет такого файла или папки";
        case EACCES:
            return "Отказано в доступе";
        case EPERM:
            return "Операция не позволена";
        case ENOTDIR:
            return "Это не папка";
        case EISDIR:
            return "Это папка, а не файл";
        case ENOSPC:
            return "Нет места на диске";
        case EEXIST:
            return "Файл уже существует";
        case EIO:
            return "Ошибка ввода-вывода";
        default:
            // Zero lands here too: a success code is not treated apart and reads as "Системная
            // ошибка 0".
            return "Системная ошибка " + std::to_string(code);
    }
}

std::string system_error_text(const std::error_code& ec) {
    // Only in these two categories is the value read as an errno; in another category the same
    // number can mean something else.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return system_error_text(ec.value());
    return ec.message();
}

std::string library_error_text(const char* loader_text) {
    // A null pointer becomes empty text, which matches no reason and ends in the general answer
    // below.
    const std::string_view text = loader_text ? loader_text : "";
    // The loader ends a failed open with the system's message of its error number, in the
    // process's language, as strerror gives it.
    char buffer[256];
    for (int code = 1; code < 256; ++code) {
        // This strerror_r returns the text's address, which need not be the buffer, so the result
        // is read and not the buffer.
        const std::string_view reason = ::strerror_r(code, buffer, sizeof buffer);
        // The ": " before the reason keeps a message from matching as the tail of a longer one.
        // "libx.so: cannot open shared object file: No such file or directory" matches at ENOENT
        // and gives that case's text.
        if (!reason.empty() && text.size() > reason.size() && text.ends_with(reason) &&
            text.substr(0, text.size() - reason.size()).ends_with(": "))
            return system_error_text(code);
    }
    return "Файл не является библиотекой, которую можно загрузить";
}

// The code is PulseAudio's own number, not an errno, so it is translated case by case and never
// handed on as it is.
std::string sound_server_error_text(int code) {
    switch (code) {
        case PA_ERR_ACCESS:
            return system_error_text(EACCES);
        case PA_ERR_NOENTITY:
            return "Нет такого устройства или потока";
        case PA_ERR_CONNECTIONREFUSED:
            return system_error_text(ECONNREFUSED);
        case PA_ERR_TIMEOUT:
            return system_error_text(ETIMEDOUT);
        case PA_ERR_CONNECTIONTERMINATED:
            return "Соединение со звуковым сервером разорвано";
        default:
            return "Системная ошибка " + std::to_string(code);
    }
}

}  // namespace tamvex
