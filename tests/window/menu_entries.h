#pragma once
// The entries of a menu the window opened, and choosing one, as the tests of the menu see them.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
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

}  // namespace ombrel::test
