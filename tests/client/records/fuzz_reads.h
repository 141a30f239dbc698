#pragma once

// What the records fuzz test reads from each input (fuzz_reads.cpp).

#include "records/read.h"

#include <cstdint>
#include <string>

namespace tamvex {

// Every value reader on `v` and on its direct children, and the checks on the servers they give;
// `sink` takes what they read, so that nothing is optimized away.
void read_everything(const Json& v, std::uint64_t& sink);

// The text readers on `text`: never a crash, a failure wherever the value parser refuses the text
// (`value` null), and with `compare` the very records the value readers give for `value`.
void read_text_forms(const std::string& text, const Json* value, bool compare, std::uint64_t& sink);

}  // namespace tamvex
