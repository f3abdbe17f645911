/*
 * Collects a column, an operator and one or two values into a RowFilter and lets the caller's
 * callback decide whether the dialog may close. OK and Cancel both end in done(), which asks the
 * callback on acceptance only. Combo box positions go straight into the filter, so the order of
 * the items carries meaning.
 */
#include "widgets/filter_dialog.h"

#include <QComboBox>
#include <algorithm>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

namespace pdx::widgets {

FilterDialog::FilterDialog(QWidget* parent, const QStringList& columns, int column,
                           std::function<bool(const db::RowFilter&)> apply)
    : QDialog(parent), apply_(std::move(apply)) {
    setObjectName("FilterDialog");
    setWindowTitle("絞り込み");
    column_ = new QComboBox(this);
    column_->setObjectName("filterColumn");
    column_->addItems(columns);
    column_->setCurrentIndex(std::clamp(column, 0, int(columns.size()) - 1));
    operator_ = new QComboBox(this);
    operator_->setObjectName("filterOperator");
    // chosen() casts the position to db::FilterOperator, so the items must keep the order of its
    // enumerators.
    operator_->addItems({"等しい", "含む", "で始まる", "範囲"});
    value_ = new QLineEdit(this);
    value_->setObjectName("filterValue");
    upTo_ = new QLineEdit(this);
    upTo_->setObjectName("filterUpTo");
    // Set by hand because the first item was selected before the connection below existed.
    upTo_->setEnabled(false);
    connect(operator_, &QComboBox::currentIndexChanged, this,
            [this](int index) { upTo_->setEnabled(index == int(db::FilterOperator::Range)); });
    auto* form = new QFormLayout(this);
    form->addRow("列(&C):", column_);
    form->addRow("条件(&O):", operator_);
    form->addRow("値 / 下限(&V):", value_);
    form->addRow("上限(&U):", upTo_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("絞り込む");
    buttons->button(QDialogButtonBox::Cancel)->setText("キャンセル");
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

db::RowFilter FilterDialog::chosen() const {
    db::RowFilter f;
    f.column = column_->currentIndex();
    f.op = db::FilterOperator(operator_->currentIndex());
    f.value = value_->text().toStdString();
    // Text left in the disabled field from an earlier Range choice stays out of the filter.
    if (f.op == db::FilterOperator::Range) f.upTo = upTo_->text().toStdString();
    return f;
}

void FilterDialog::done(int result) {
    // Returning before QDialog::done() keeps the window open and its closing signals unsent. An
    // empty apply_ accepts whatever was entered.
    if (result == QDialog::Accepted && apply_ && !apply_(chosen())) return;
    QDialog::done(result);
}

}  // namespace pdx::widgets
