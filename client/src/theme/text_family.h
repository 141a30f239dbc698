#pragma once

namespace tamvex {

// The family of running text: "Consolas" throughout in the ascii style, else "Segoe UI".
const char* theme_text_family();

}  // namespace tamvex
