#pragma once

// What Qt draws itself (the file dialog, an input's context menu, its buttons) speaks Russian as
// the rest of the window does: Qt's own translations, loaded once at start.

namespace tamvex {

// Loads Qt's Russian catalogue into the running application; false (and a line on stderr) when
// the system has none, and Qt then keeps its English texts. UI thread, after the application.
bool install_qt_translations();

}  // namespace tamvex
