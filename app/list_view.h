#pragma once
// A list in report form: a QTreeWidget with one column and a header, whole-row single
// selection, a selection that stays visible while another control has the focus, and no
// editing of item captions in place.
//
// clicked() is the mouse's click anywhere in the list (on an item or on the empty space below
// them, which clears the selection first); moving the selection with the keyboard sends none.
// A column as wide as the list's client area stays so when the vertical scroll bar comes or goes.
//
// editing() is asked each time Qt would start an editor on an item and refuses unless the
// handler allows it.
#include <QTreeWidget>
#include <functional>

namespace pdx::app {

class ListView : public QTreeWidget {
    Q_OBJECT
public:
    ListView(const QString& heading, QWidget* parent);

    // Sets *allowEdit to false to refuse; it starts out true.
    std::function<void(QTreeWidgetItem* item, bool* allowEdit)> editing;

signals:
    void mouseClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    bool pressed_ = false;
};

}  // namespace pdx::app
