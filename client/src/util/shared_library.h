#pragma once

#include <initializer_list>
#include <utility>

namespace tamvex {

// Opens the shared library `soname` for the rest of the process and fills each slot with the
// address of its named function. False, with a line on standard error saying what is missing, when
// the library or any of the functions cannot be found.
bool load_shared_library(const char* soname, std::initializer_list<std::pair<const char*, void**>> functions);

// Loads each library named, for the rest of the process, with its calls and those of the libraries
// it brings looked up among that set before the rest of the process; a name that cannot be loaded
// is skipped. A call of that set to a function the program defines itself would miss the program's:
// a library of the set that makes one is loaded before, as any other.
void preload_libraries_bound_among_themselves(std::initializer_list<const char*> sonames);

}  // namespace tamvex

// A table member `decltype(&::name) name` and its entry for load_shared_library.
#define TAMVEX_LIB_MEMBER(name) decltype(&::name) name = nullptr;
#define TAMVEX_LIB_ENTRY(name) {#name, reinterpret_cast<void**>(&lib.name)},

// The function `fn` that loads the library `soname` into a `Type` (a `bool loaded` and one
// TAMVEX_LIB_MEMBER per function of the list `FUNCTIONS`) once, from any thread, and keeps it for
// the life of the process.
#define TAMVEX_LIB_LOADER(Type, fn, soname, FUNCTIONS)                                              \
    const Type& fn() {                                                                              \
        static const Type loaded = [] {                                                             \
            Type lib;                                                                               \
            lib.loaded = ::tamvex::load_shared_library(soname, {FUNCTIONS(TAMVEX_LIB_ENTRY)});      \
            return lib;                                                                             \
        }();                                                                                        \
        return loaded;                                                                              \
    }
