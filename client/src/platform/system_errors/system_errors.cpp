#include "platform/system_errors/system_errors.h"

#include <cerrno>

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
        default:
            return "Системная ошибка " + std::to_string(code);
    }
}

std::string system_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return system_error_text(ec.value());
    return ec.message();
}

}  // namespace tamvex
