#pragma once
// "絞り込み": the column, the operator (等しい, 含む, で始まる, 範囲) and the value or the two ends
// of a range. OK hands the choice to `apply`; the dialog stays open with what was typed when
// apply refuses it.
#include <QDialog>
#include <QStringList>
#include <functional>

#include "database/row_filter.h"

class QComboBox;
class QLineEdit;

namespace pdx::widgets {

class FilterDialog : public QDialog {
    Q_OBJECT
public:
    FilterDialog(QWidget* parent, const QStringList& columns, int column,
                 std::function<bool(const db::RowFilter&)> apply);

    db::RowFilter chosen() const;
    void done(int result) override;

private:
    QComboBox* column_;
    QComboBox* operator_;
    QLineEdit* value_;
    QLineEdit* upTo_;
    std::function<bool(const db::RowFilter&)> apply_;
};

}  // namespace pdx::widgets
