#pragma once

// The system's open-file dialog, behind a callback so the view never waits on it and tests can
// answer with paths of their own.

#include <expected>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace tamvex {

struct OpenFilesRequest {
    std::string accept_label;  // the confirm button's text
    bool multiple = true;
};

// The chosen paths (empty when cancelled), or the dialog's error text.
using FilesPicked = std::function<void(std::expected<std::vector<std::string>, std::string>)>;
// Shows the dialog and returns at once; `done` runs on the UI thread when the user has answered.
using FilePicker = std::function<void(const OpenFilesRequest&, FilesPicked done)>;

// A window-modal QFileDialog over `parent` (which may be null), opened without a nested event loop.
FilePicker qt_file_picker(QWidget* parent);
// Cancels every dialog of qt_file_picker still open (UI thread only): each answers as cancelled.
void close_file_pickers();

}  // namespace tamvex
