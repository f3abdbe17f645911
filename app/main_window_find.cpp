// Finding in the grid and narrowing its rows:
//   grid:    検索… Ctrl+F, 次を検索 F3, 前を検索 Shift+F3
//   grid:    絞り込み… Ctrl+Shift+F, 絞り込みを解除 Ctrl+Shift+R
#include <QAction>
#include <QLabel>

#include "app/main_window.h"
#include "database/table_view.h"
#include "widgets/commands.h"
#include "widgets/filter_dialog.h"
#include "widgets/find_bar.h"

namespace pdx::app {


// Puts finding and row filtering on the grid and keeps the record count in the status bar in step
// with the filter. The find bar works by itself and only sends notices back. Both filter commands
// act on the open query: openFilter() passes the chosen filter to the grid through the dialog's
// callback, clearFilter() passes none, and each rewrites panel 1 from shownCount() once the grid
// has accepted.
void TForm1::addFindAndFilter() {
    auto* finder = new widgets::FindBar(DBGrid1);
    connect(finder, &widgets::FindBar::notice, this, &TForm1::showNotice);
    QAction* filter = widgets::addCommand(DBGrid1, "actionFilter", "絞り込み…", QKeySequence("Ctrl+Shift+F"),
                                  "列の値で表示する行を絞り込みます");
    QAction* clear = widgets::addCommand(DBGrid1, "actionClearFilter", "絞り込みを解除", QKeySequence("Ctrl+Shift+R"),
                                 "絞り込みをやめて、すべての行を表示します");
    connect(filter, &QAction::triggered, this, [this] { openFilter(); });
    connect(clear, &QAction::triggered, this, [this] { clearFilter(); });
}

void TForm1::openFilter() {
    if (!ADOQuery1.active()) {
        dialogs_.showError(this, kFormCaption, "絞り込む行がありません。テーブルを選ぶか SQL 文を実行してください。");
        return;
    }
    QStringList columns;
    for (const auto& field : ADOQuery1.fields()) columns << QString::fromStdString(field.name);
    auto* dialog = new widgets::FilterDialog(DBGrid1, columns, DBGrid1->currentIndex().column(),
                                             [this](const db::RowFilter& chosen) {
                                                 // A refused filter is reported to the dialog as
                                                 // false and leaves the count in the status bar
                                                 // untouched.
                                                 if (!DBGrid1->filterRows(chosen)) return false;
                                                 statusPanels_[1]->setText(shownCount());
                                                 return true;
                                             });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void TForm1::clearFilter() {
    if (!ADOQuery1.active() || !ADOQuery1.filtered()) return;
    if (DBGrid1->filterRows(std::nullopt))
        statusPanels_[1]->setText(shownCount());
}

QString TForm1::shownCount() const {
    // With 1200 rows read and 35 passing the filter this gives 「1200 件中 35 件」; the unfiltered
    // total has to be the first arg().
    if (ADOQuery1.filtered())
        return QStringLiteral("%1 件中 %2 件").arg(ADOQuery1.unfilteredCount()).arg(ADOQuery1.recordCount());
    return QString::fromStdString(db::recordCountText(ADOQuery1.recordCount()));
}

}  // namespace pdx::app
