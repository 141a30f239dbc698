#pragma once

#include <initializer_list>
#include <utility>

namespace tamvex {

// Opens the shared library `soname` for the rest of the process and fills each slot with the
// address of its named function. False, with a line on standard error saying what is missing, when
// the library or any of the functions cannot be found.
bool load_shared_library(const char* soname, std::initializer_list<std::pair<const char*, void**>> functions);

}  // namespace tamvex

// A table member `decltype(&::name) name` and its entry for load_shared_library.
#define TAMVEX_LIB_MEMBER(name) decltype(&::name) name = nullptr;
#define TAMVEX_LIB_ENTRY(name) {#name, reinterpret_cast<void**>(&lib.name)},
