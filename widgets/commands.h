#pragma once
// A command of a widget beyond the window's menus: an action with its keys and a Japanese
// tooltip, named `name` when one is given, in the widget's actions (its context menu where the
// widget lists them).
#include <QAction>
#include <QKeySequence>
#include <QString>

namespace pdx::widgets {

inline QAction* addCommand(QWidget* owner, const char* name, const QString& text, const QKeySequence& keys,
                           const QString& tip) {
    auto* a = new QAction(text, owner);
    if (name) a->setObjectName(name);
    a->setShortcut(keys);
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    a->setToolTip(tip + "（" + keys.toString(QKeySequence::NativeText) + "）");
    a->setStatusTip(tip);
    owner->addAction(a);
    return a;
}

}  // namespace pdx::widgets
