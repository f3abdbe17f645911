/*
 * Lets the user choose an existing folder by tree, typed path or shortcut; all meet in the path
 * field, which selectedFolder() reads and updateOk() checks. Shortcuts, Return and the start
 * folder go through selectFolder(), which sets the tree's current index, and the currentChanged
 * handler then writes the path. The model loads in the background, so the view scrolls back to the
 * selection as rows arrive, until input on the tree clears following_.
 */
#include "folder_picker.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace pdx::widgets {

FolderPicker::FolderPicker(QWidget* owner, const QString& instruction, const QString& start,
                           const QStringList& recent)
    : QDialog(owner),
      model_(new QFileSystemModel(this)),
      instruction_(new QLabel(instruction, this)),
      path_(new QLineEdit(this)),
      shortcuts_(new QListWidget(this)),
      tree_(new QTreeView(this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
    setObjectName("FolderPicker");
    setWindowTitle("フォルダーの参照");
    resize(520, 420);

    model_->setReadOnly(true);
    model_->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    model_->setRootPath(QDir::rootPath());

    instruction_->setObjectName("instruction");
    instruction_->setWordWrap(true);

    tree_->setObjectName("folderTree");
    tree_->setModel(model_);
    // Column 0 holds the name; size, type and date are hidden.
    for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);
    tree_->setHeaderHidden(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setDragDropMode(QAbstractItemView::NoDragDrop);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setAccessibleName(instruction);
    instruction_->setBuddy(tree_);

    path_->setObjectName("pathField");
    path_->setAccessibleName("フォルダーのパス");
    path_->setToolTip("フォルダーのパスを入力して Enter で選びます");
    path_->setPlaceholderText("フォルダーのパス");
    shortcuts_->setObjectName("shortcuts");
    shortcuts_->setAccessibleName("よく使うフォルダー");
    shortcuts_->setToolTip("ホームフォルダーと最近開いたフォルダー");
    shortcuts_->setMaximumWidth(160);
    auto* home = new QListWidgetItem("ホーム", shortcuts_);
    home->setData(Qt::UserRole, QDir::homePath());
    home->setToolTip(QDir::homePath());
    for (const QString& folder : recent) {
        // Recent folders that no longer exist are left out.
        if (!QFileInfo(folder).isDir()) continue;
        // A root has no last component, so its whole path becomes the label: /data/sql shows sql,
        // / shows /. The full path travels in UserRole.
        auto* item = new QListWidgetItem(QFileInfo(folder).fileName().isEmpty() ? folder : QFileInfo(folder).fileName(),
                                         shortcuts_);
        item->setData(Qt::UserRole, folder);
        item->setToolTip(folder);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(instruction_);
    layout->addWidget(path_);
    auto* middle = new QHBoxLayout;
    middle->addWidget(shortcuts_);
    middle->addWidget(tree_, 1);
    layout->addLayout(middle, 1);
    layout->addWidget(buttons_);

    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after setModel(), which gives the tree a new selection model. setText() does not
    // emit textEdited, so updateOk() is called explicitly.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (current.isValid()) path_->setText(QDir::toNativeSeparators(QDir::cleanPath(model_->filePath(current))));
        updateOk();
    });
    connect(path_, &QLineEdit::textEdited, this, &FolderPicker::updateOk);
    // Return in the path field shows its folder in the tree, and chooses it as OK does.
    connect(path_, &QLineEdit::returnPressed, this, [this] {
        if (QFileInfo(path_->text()).isDir()) selectFolder(path_->text());
    });
    connect(shortcuts_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { selectFolder(item->data(Qt::UserRole).toString()); });
    // A double click can fire both signals; the second call just selects the same folder again.
    connect(shortcuts_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { selectFolder(item->data(Qt::UserRole).toString()); });
    // Folders load in the background, and their rows arrive after they were announced as
    // loaded: keep the chosen folder in view as rows come in above it, until the user takes
    // over the tree.
    connect(model_, &QAbstractItemModel::rowsInserted, this, &FolderPicker::keepSelectedInView);
    connect(model_, &QAbstractItemModel::layoutChanged, this, &FolderPicker::keepSelectedInView);
    // Mouse and wheel events reach the viewport, key presses the tree itself, so both are watched.
    tree_->viewport()->installEventFilter(this);
    tree_->installEventFilter(this);

    const QFileInfo info(start);
    // Comes after the connections, because the path field is filled by the currentChanged handler.
    if (!start.isEmpty() && info.isDir()) selectFolder(info.absoluteFilePath());
    updateOk();
}

// The path field follows the tree's selection, so what it shows is what OK chooses.
QString FolderPicker::selectedFolder() const {
    // The disk is asked on each call, so a folder removed meanwhile yields an empty result. A
    // relative path becomes absolute and is tidied: /data/../srv/ gives /srv.
    const QString typed = path_->text().trimmed();
    const QFileInfo info(typed);
    return !typed.isEmpty() && info.isDir() ? QDir::cleanPath(info.absoluteFilePath()) : QString();
}

void FolderPicker::selectFolder(const QString& folder) {
    const QModelIndex index = model_->index(QDir::cleanPath(folder));
    if (!index.isValid()) return;
    // Ancestors are expanded too, or the row would stay hidden in a collapsed branch.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) tree_->expand(up);
    tree_->expand(index);
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void FolderPicker::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Scrolling done before the window was shown used a size that layout may have changed.
    keepSelectedInView();
}

bool FolderPicker::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::Wheel:
            // Nothing sets this back to true, so the view is left to the user from then on. The
            // event itself still passes through.
            following_ = false;
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

void FolderPicker::keepSelectedInView() {
    if (!following_ || !tree_->currentIndex().isValid()) return;
    // Waits for the event loop so the view can take in the new rows first; with this as context,
    // the call is dropped if the picker is destroyed.
    QTimer::singleShot(0, this,
                       [this] { tree_->scrollTo(tree_->currentIndex(), QAbstractItemView::PositionAtCenter); });
}

void FolderPicker::updateOk() {
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(!selectedFolder().isEmpty());
}

}  // namespace pdx::widgets
