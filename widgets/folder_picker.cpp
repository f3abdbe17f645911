#include "folder_picker.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace pdx::widgets {

FolderPicker::FolderPicker(QWidget* owner, const QString& instruction, const QString& start)
    : QDialog(owner),
      model_(new QFileSystemModel(this)),
      instruction_(new QLabel(instruction, this)),
      tree_(new QTreeView(this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
    setObjectName("FolderPicker");
    setWindowTitle("フォルダーの参照");
    resize(360, 420);

    model_->setReadOnly(true);
    model_->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    model_->setRootPath(QDir::rootPath());

    instruction_->setObjectName("instruction");
    instruction_->setWordWrap(true);

    tree_->setObjectName("folderTree");
    tree_->setModel(model_);
    for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);
    tree_->setHeaderHidden(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setDragDropMode(QAbstractItemView::NoDragDrop);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setAccessibleName(instruction);
    instruction_->setBuddy(tree_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(instruction_);
    layout->addWidget(tree_, 1);
    layout->addWidget(buttons_);

    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, &FolderPicker::updateOk);
    // Folders load in the background, and their rows arrive after they were announced as
    // loaded: keep the chosen folder in view as rows come in above it, until the user takes
    // over the tree.
    connect(model_, &QAbstractItemModel::rowsInserted, this, &FolderPicker::keepSelectedInView);
    connect(model_, &QAbstractItemModel::layoutChanged, this, &FolderPicker::keepSelectedInView);
    tree_->viewport()->installEventFilter(this);
    tree_->installEventFilter(this);

    const QFileInfo info(start);
    if (!start.isEmpty() && info.isDir()) selectFolder(info.absoluteFilePath());
    updateOk();
}

QString FolderPicker::selectedFolder() const {
    const QModelIndex current = tree_->currentIndex();
    return current.isValid() ? QDir::cleanPath(model_->filePath(current)) : QString();
}

void FolderPicker::selectFolder(const QString& folder) {
    const QModelIndex index = model_->index(QDir::cleanPath(folder));
    if (!index.isValid()) return;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) tree_->expand(up);
    tree_->expand(index);
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void FolderPicker::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    keepSelectedInView();
}

bool FolderPicker::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::Wheel:
            following_ = false;
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

void FolderPicker::keepSelectedInView() {
    if (!following_ || !tree_->currentIndex().isValid()) return;
    QTimer::singleShot(0, this,
                       [this] { tree_->scrollTo(tree_->currentIndex(), QAbstractItemView::PositionAtCenter); });
}

void FolderPicker::updateOk() {
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(tree_->currentIndex().isValid());
}

}  // namespace pdx::widgets
