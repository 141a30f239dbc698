#include "util/resident.h"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tamvex {

namespace {

// An object that relocates its own code has private copies of those pages: dropping them would
// bring back the file's unrelocated bytes.
bool writes_its_code(const dl_phdr_info& info) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info.dlpi_phdr[i];
        if (ph.p_type != PT_DYNAMIC) continue;
        for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + ph.p_vaddr); d->d_tag != DT_NULL;
             ++d) {
            if (d->d_tag == DT_TEXTREL) return true;
            if (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL)) return true;
        }
    }
    return false;
}

// A debugger's breakpoints are private copies of code pages: dropping them would lose the breakpoints.
bool traced() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "TracerPid: %ld", &tracer) == 1) break;
    std::fclose(f);
    return tracer != 0;
}

struct Walk {
    std::uintptr_t page = 4096;
    std::uintptr_t vdso = 0;
    std::size_t released = 0;
};

int release_object(dl_phdr_info* info, std::size_t, void* data) {
    auto& walk = *static_cast<Walk*>(data);
    // The kernel's own pages of entry points belong to no file.
    if (info->dlpi_name && std::strstr(info->dlpi_name, "linux-vdso")) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        const std::uintptr_t at = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && walk.vdso >= at && walk.vdso < at + ph.p_memsz) return 0;
    }
    if (writes_its_code(*info)) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        // A writable segment holds relocated and written data, and the part of it made read-only
        // after relocation (RELRO) lies inside it too.
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) || ph.p_memsz == 0) continue;
        // Only the pages wholly inside the segment's bytes from the file.
        const std::uintptr_t at = info->dlpi_addr + ph.p_vaddr;
        const std::uintptr_t begin = (at + walk.page - 1) & ~(walk.page - 1);
        const std::uintptr_t end = (at + ph.p_filesz) & ~(walk.page - 1);
        if (end <= begin) continue;
        // Called with the loader's list locked, so the object cannot be unloaded meanwhile.
        if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0)
            walk.released += end - begin;
    }
    return 0;
}

}  // namespace

std::size_t release_code_pages() {
    if (traced()) return 0;
    Walk walk;
    walk.page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    walk.vdso = static_cast<std::uintptr_t>(::getauxval(AT_SYSINFO_EHDR));
    ::dl_iterate_phdr(release_object, &walk);
    return walk.released;
}

}  // namespace tamvex
