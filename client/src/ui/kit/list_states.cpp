/*
 * Keeps list state on the window itself, in a hidden child object found by name, so it outlasts
 * the elements rebuilt each frame and is deleted with the window. One function creates what is
 * absent, the other only looks.
 */
#include "ui/kit/list_states.h"

#include "tfw/virtual_list.h"
#include "tfw/window.h"

#include <QObject>
#include <QWidget>

#include <string>
#include <unordered_map>

namespace tamvex::ui {

namespace {

constexpr const char* kName = "tamvex-list-states";

// A child of the window's canvas, so it goes with the window.
class ListStates : public QObject {
  public:
    explicit ListStates(QObject* parent) : QObject(parent) { setObjectName(kName); }
    struct Entry {
        tfw::VirtualList list;
        std::uint64_t epoch = 0;
    };
    std::unordered_map<std::string, Entry> lists;
};

ListStates* states_of(const tfw::Window& window) {
    // Only this file makes an object of that name.
    return static_cast<ListStates*>(window.widget()->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly));
}

}  // namespace

// Returns null when the window has no holder yet or the holder has no such id; neither is created
// here.
const tfw::VirtualList* find_window_list(const tfw::Window& window, std::string_view id) {
    ListStates* states = states_of(window);
    if (!states) return nullptr;
    auto it = states->lists.find(std::string(id));
    return it == states->lists.end() ? nullptr : &it->second.list;
}

tfw::VirtualList& window_list(tfw::Window& window, std::string_view id, std::uint64_t epoch) {
    ListStates* states = states_of(window);
    // The canvas widget becomes the parent and owns the holder.
    if (!states) states = new ListStates(window.widget());
    auto [it, made] = states->lists.try_emplace(std::string(id));
    // A new entry starts with epoch 0, so it must also record the caller's. Going from epoch 3 to
    // 4 resets the list, and returning to 3 resets it again. The entry is replaced in place, so
    // earlier references see the new list.
    if (made || it->second.epoch != epoch) it->second = ListStates::Entry{tfw::VirtualList(), epoch};
    return it->second.list;
}

}  // namespace tamvex::ui
