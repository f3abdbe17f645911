#include "list_view.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QResizeEvent>

namespace pdx::app {

ListView::ListView(const QString& heading, QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    setHeaderLabels({heading});
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);

    // The selection looks the same with and without the focus.
    QPalette colours = palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
    setPalette(colours);
}

void ListView::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    if (pressed_ && !itemAt(event->position().toPoint())) {
        setFocus(Qt::MouseFocusReason);
        clearSelection();
        setCurrentItem(nullptr);
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void ListView::mouseReleaseEvent(QMouseEvent* event) {
    QTreeWidget::mouseReleaseEvent(event);
    const bool click =
        pressed_ && event->button() == Qt::LeftButton && viewport()->rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) emit mouseClicked();
}

// A column that fills the list keeps filling it when the vertical scroll bar comes or goes;
// otherwise a horizontal one would appear as soon as the items outnumber the rows shown.
bool ListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (columnWidth(0) == resize->oldSize().width()) setColumnWidth(0, resize->size().width());
    }
    return QTreeWidget::viewportEvent(event);
}

bool ListView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Qt asks on every press and every move of the current item too; only these would open an
    // editor on the caption.
    constexpr EditTriggers opening = DoubleClicked | SelectedClicked | EditKeyPressed | AnyKeyPressed;
    bool allowEdit = true;
    if (editing && (opening & trigger) && index.isValid()) editing(itemFromIndex(index), &allowEdit);
    if (!allowEdit) return false;
    return QTreeWidget::edit(index, trigger, event);
}

}  // namespace pdx::app
