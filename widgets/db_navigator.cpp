/*
 * Builds a row of tool buttons and turns each click into one command on the source's data set. The
 * button number ties the parts together: the same index picks a look, a widget, an enabled flag
 * and a case in click(). State flows back through subscriptions on the source, whose callbacks
 * refresh the flags. A source must stay alive until it is replaced or the navigator is destroyed,
 * because both then call it to unsubscribe.
 */
#include "db_navigator.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "widgets/db_grid.h"
#include "widgets/declined.h"
#include "engine/error.h"

namespace pdx::widgets {
namespace {

struct ButtonLook {
    const char* objectName;
    const char* glyph;
    const char* hint;
};

// Entries keep the order of the Button enum, since the constructor reads kLooks[b]; a new button
// needs its entry at the same position here and in updateButtons().
constexpr ButtonLook kLooks[] = {
    {"First", "|◀", "最初のレコード"}, {"Prior", "◀", "前のレコード"},    {"Next", "▶", "次のレコード"},
    {"Last", "▶|", "最後のレコード"},  {"Insert", "+", "レコードの挿入"}, {"Delete", "−", "レコードの削除"},
    {"Post", "✓", "レコードの登録"},
};

}  // namespace

DbNavigator::DbNavigator(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int b = 0; b < ButtonCount; ++b) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromUtf8(kLooks[b].objectName));
        button->setText(QString::fromUtf8(kLooks[b].glyph));
        button->setToolTip(QString::fromUtf8(kLooks[b].hint));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        button->setEnabled(false);
        connect(button, &QToolButton::clicked, this, [this, b] { click(Button(b)); });
        layout->addWidget(button);
        buttons_[size_t(b)] = button;
    }
}

DbNavigator::~DbNavigator() {
    unsubscribe();
}

void DbNavigator::unsubscribe() {
    if (source_)
        for (int id : subscriptions_) source_->unsubscribe(id);
    subscriptions_.clear();
}

void DbNavigator::setDataSource(db::DataSource* source) {
    // The ids belong to the old source, so they are given back before source_ changes.
    unsubscribe();
    source_ = source;
    if (source_) {
        auto update = [this](auto...) { updateButtons(); };
        subscriptions_ = {source_->onStateChanged(update), source_->onRowChanged(update),
                          source_->onDataChanged(update), source_->onRowsChanged(update)};
    }
    updateButtons();
}

void DbNavigator::updateButtons() {
    const db::DataSet* set = source_ ? source_->dataSet() : nullptr;
    const db::NavigatorButtons on = set ? set->navigatorButtons() : db::NavigatorButtons{};
    const bool enabled[] = {on.first, on.prior, on.next, on.last, on.insert, on.remove, on.post};
    for (int b = 0; b < ButtonCount; ++b) buttons_[size_t(b)]->setEnabled(enabled[b]);
}

void DbNavigator::click(Button b) {
    db::DataSet* set = source_ ? source_->dataSet() : nullptr;
    if (!set || !set->active()) return;
    try {
        // Stands inside the try so that a failed or declined handover of edited text skips the
        // command.
        source_->updateRecord();
        switch (b) {
            case First:
                set->first();
                break;
            case Prior:
                set->prior();
                break;
            case Next:
                set->next();
                break;
            case Last:
                set->last();
                break;
            case Insert:
                set->insert();
                break;
            case Delete:
                // Without dialogs_ nothing can be confirmed, and Delete does nothing.
                if (dialogs_ && dialogs_->confirm(window(), kDeleteCaption, kDeleteQuestion)) set->deleteRecord();
                break;
            case Post:
                set->post();
                break;
            case ButtonCount:
                break;
        }
    } catch (const Declined&) {
    } catch (const std::exception& e) {
        // Declined derives from std::exception, so its handler has to come first, or the user's
        // own refusal would be reported here.
        if (onError_) onError_(QString::fromStdString(pdx::messageOf(e)));
    }
    // Runs after failures too, as a command may have changed the state before it threw.
    updateButtons();
}

}  // namespace pdx::widgets
