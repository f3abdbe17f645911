#pragma once
// The record navigator (DBNavigator1): First, Prior, Next, Last, Insert, Delete and Post, in
// that order, each with its hint as tooltip, enabled as the data set's navigatorButtons()
// says (all disabled while the data set is closed). Delete asks first; any answer but Cancel
// deletes the current row and moves to the next. Before each command an open cell editor of
// a grid on the same source hands over its text.
#include <QWidget>
#include <array>
#include <functional>

#include "database/data_source.h"
#include "widgets/dialogs.h"

class QToolButton;

namespace pdx::widgets {

class DbNavigator : public QWidget {
    Q_OBJECT
public:
    enum Button { First, Prior, Next, Last, Insert, Delete, Post, ButtonCount };

    explicit DbNavigator(QWidget* parent = nullptr);
    ~DbNavigator() override;

    void setDataSource(db::DataSource* source);
    void setDialogs(Dialogs* dialogs) { dialogs_ = dialogs; }
    void setErrorHandler(std::function<void(const QString&)> handler) { onError_ = std::move(handler); }

    QToolButton* button(Button b) const { return buttons_[size_t(b)]; }
    // Runs a button's command as a click does.
    void click(Button b);

private:
    void updateButtons();
    void unsubscribe();

    db::DataSource* source_ = nullptr;
    std::vector<int> subscriptions_;
    Dialogs* dialogs_ = nullptr;
    std::function<void(const QString&)> onError_;
    std::array<QToolButton*, ButtonCount> buttons_{};
};

}  // namespace pdx::widgets
