#pragma once

// The system's error messages as the interface shows them. A Russian system gives its own in
// Russian; here the common ones have their Russian text and the rest a Russian phrase with the code.

#include <string>
#include <system_error>

namespace tamvex {

// The message of an error number (errno).
std::string system_error_text(int code);
// The message of an error of the system or generic category; another category's own text otherwise.
std::string system_error_text(const std::error_code& ec);
// Why the dynamic loader refused a library, from its own text (dlerror): the system's reason when
// the text ends with one, else that the file is no library this program can load.
std::string library_error_text(const char* loader_text);
// An error code of the sound server's client library (PulseAudio's PA_ERR_*).
std::string sound_server_error_text(int code);
// A host name the resolver did not find.
inline constexpr const char* kNameNotResolved = "Имя узла не найдено";

}  // namespace tamvex
