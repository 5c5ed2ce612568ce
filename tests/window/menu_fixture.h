#pragma once
// For the tests of the menu: its entries, choosing one, and a home of the test's own for the
// trash.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <cstdlib>
#include <string>
#include <vector>

#include "window/actions/item_actions.h"

namespace ombrel::test {

inline std::vector<ItemAction> Entries(QMenu* menu) {
    std::vector<ItemAction> entries;
    if (!menu) return entries;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) entries.push_back(static_cast<ItemAction>(a->data().toInt()));
    return entries;
}

inline void Choose(QMenu* menu, ItemAction entry) {
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && static_cast<ItemAction>(a->data().toInt()) == entry) {
            menu->close();
            a->trigger();
            return;
        }
    ADD_FAILURE() << "no such entry";
}

// HOME at a folder of the test's own (XDG_DATA_HOME unset, so the trash is in it) while
// entered; as it was once left.
class OwnHome {
public:
    void Enter(const std::string& home) {
        if (const char* h = getenv("HOME")) oldHome_ = h;
        if (const char* x = getenv("XDG_DATA_HOME")) oldData_ = x;
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
    }
    void Leave() {
        oldHome_.empty() ? unsetenv("HOME") : setenv("HOME", oldHome_.c_str(), 1);
        if (!oldData_.empty()) setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
    }

private:
    std::string oldHome_, oldData_;
};

}  // namespace ombrel::test
