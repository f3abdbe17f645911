#include "main_window.h"

#include <algorithm>

#include <QAccessible>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/default_folders.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/table/text_code_page.h"
#include "engine/text/codepage.h"
#include "widgets/busy_cursor.h"
#include "widgets/code_page_question.h"
#include "widgets/grid_model.h"
#include "widgets/stop_prompt.h"

namespace pdx::app {

const QString kFormCaption = QStringLiteral("Paradoxデータベース");

namespace {

constexpr QSize kClientSize(694, 430);
const QString kWindowFontName = QStringLiteral("ＭＳ Ｐゴシック");
const QString kEditorFontName = QStringLiteral("ＭＳ ゴシック");
const QString kSaveQuestion = QStringLiteral("変更を保存しますか？");
const QString kSaveCaption = QStringLiteral("確認");
const QString kTransactionQuestion =
    QStringLiteral("トランザクション中の変更があります。確定しますか？（「保存」で確定、「破棄」で取り消し）");
const QString kInTransaction = QStringLiteral("トランザクション中");

std::string toPath(const QString& folder) {
    return QFile::encodeName(folder).toStdString();
}

QString fromPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

widgets::FileDialogRequest fileDialogRequest(const workbench::SqlDialogSetup& setup) {
    widgets::FileDialogRequest request;
    request.startFolder = fromPath(setup.startFolder);
    request.fileName = fromPath(setup.fileName);
    request.filterName = QString::fromStdString(setup.filterName);
    request.pattern = QString::fromStdString(setup.pattern);
    request.defaultSuffix = QString::fromStdString(setup.defaultSuffix);
    return request;
}

// Memo1's text as the user's lines see it (CR LF breaks), and back.
std::string editorText(const QPlainTextEdit* memo) {
    return workbench::editorTextFromWidget(memo->document()->toRawText().toStdString());
}

void setEditorText(QPlainTextEdit* memo, const std::string& text) {
    memo->setPlainText(QString::fromStdString(workbench::widgetTextFromEditor(text)));
}

// The fonts are asked for by the names the users know; Debian's IPA fonts stand in for them.
void installFontSubstitutions() {
    QFont::insertSubstitution(kWindowFontName, "IPAPGothic");
    QFont::insertSubstitution(kEditorFontName, "IPAGothic");
}

QFont pixelFont(const QString& family, int pixels, QFont::StyleHint hint) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setStyleHint(hint);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

// A control without a text of its own is known to screen readers, and to tests that drive the
// window from outside, by its instance name.
template <class Widget>
Widget* named(Widget* widget, const QString& name) {
    widget->setObjectName(name);
    widget->setAccessibleName(name);
    return widget;
}

// A control with a text of its own (a caption, a heading; empty: the text it shows) is read by
// that, and carries its instance name as its description.
template <class Widget>
Widget* labelled(Widget* widget, const QString& name, const QString& label = {}) {
    widget->setObjectName(name);
    if (!label.isEmpty()) widget->setAccessibleName(label);
    widget->setAccessibleDescription(name);
    return widget;
}

QSplitter* splitter(Qt::Orientation orientation, const QString& name, QWidget* parent) {
    auto* s = named(new QSplitter(orientation, parent), name);
    s->setHandleWidth(3);
    s->setOpaqueResize(true);
    return s;
}

QWidget* panel(const QString& name, QWidget* parent) {
    return named(new QWidget(parent), name);
}

}  // namespace

TForm1::TForm1(widgets::Dialogs& dialogs, const QString& executablePath, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), executablePath_(executablePath) {
    setObjectName("Form1");
    installFontSubstitutions();
    setFont(pixelFont(kWindowFontName, 12, QFont::SansSerif));
    DataSource1.setDataSet(&ADOQuery1);

    buildMenu();
    buildStatusBar();
    buildLeftPanel();
    PageControl1 = named(new QTabWidget(Splitter1), "PageControl1");
    Splitter1->addWidget(PageControl1);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    buildDataTab();
    buildSqlTab();
    PageControl1->setCurrentIndex(0);
    setCentralWidget(Splitter1);
    applyWindowSettings();
    buildTools();
    wireEvents();
    // The engine tells of a .PX it could not use, or of an interrupted change it rolled back,
    // from whichever thread read the table: the notice reaches the window through its event loop.
    auto notice = [this](const QString& prefix) {
        return [this, prefix](const std::string& message) {
            QMetaObject::invokeMethod(
                this, [this, text = prefix + QString::fromStdString(message)] { showNotice(text); },
                Qt::QueuedConnection);
        };
    };
    engineContext_->indexNotice = notice(QStringLiteral("注意: "));
    engineContext_->recoveryNotice = notice({});
    ADOConnection1.setEngineContext(engineContext_);

    run([this] { FormCreate(this); });
}

TForm1::~TForm1() {
    // A result the window still holds may outlive it with the context.
    engineContext_->indexNotice = nullptr;
    engineContext_->recoveryNotice = nullptr;
    // The controls watch the data source and the query; they go first.
    delete takeCentralWidget();
}

void TForm1::buildMenu() {
    MainMenu1 = named(menuBar(), "MainMenu1");
    menuFile = labelled(MainMenu1->addMenu("ファイル"), "menuFile", "ファイル");
    menuParadoxOpen = menuFile->addAction("開く");
    menuParadoxOpen->setObjectName("menuParadoxOpen");
    buildCodePageMenu();
    menuSepareter1 = menuFile->addSeparator();
    menuSepareter1->setObjectName("menuSepareter1");
    menuClose = menuFile->addAction("閉じる");
    menuClose->setObjectName("menuClose");
    SQL1 = labelled(MainMenu1->addMenu("SQL"), "SQL1", "SQL");
    OpenSQL = SQL1->addAction("開く");
    OpenSQL->setObjectName("OpenSQL");
    SaveSQL = SQL1->addAction("名前を付けて保存");
    SaveSQL->setObjectName("SaveSQL");
}

namespace {

// How the menu names a code page a table's text may be read in, for a table that declares the
// wrong one; the pages themselves are the engine's.
QString codePageLabel(int codePage) {
    switch (codePage) {
        case 0:
            return QStringLiteral("テーブルの指定どおり");
        case 932:
            return QStringLiteral("932 日本語 (Shift_JIS)");
        case 437:
            return QStringLiteral("437 英語 (DOS)");
        case 850:
            return QStringLiteral("850 西欧 (DOS)");
        case 852:
            return QStringLiteral("852 中欧 (DOS)");
        case 866:
            return QStringLiteral("866 キリル (DOS)");
        case 1250:
            return QStringLiteral("1250 中欧 (Windows)");
        case 1251:
            return QStringLiteral("1251 キリル (Windows)");
        case 1252:
            return QStringLiteral("1252 西欧 (Windows)");
        case 936:
            return QStringLiteral("936 簡体中国語 (GBK)");
        case text::kHpRoman8:
            return QStringLiteral("HP Roman-8");
    }
    return QString::number(codePage);
}

// A padlock drawn in the list's text colour: no icon theme is sure to be installed.
QIcon padlockIcon(const QPalette& palette) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette.color(QPalette::Text), 1.6));
    p.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);
    p.drawLine(QPointF(4.5, 6), QPointF(4.5, 8));
    p.drawLine(QPointF(11.5, 6), QPointF(11.5, 8));
    p.fillRect(QRectF(3, 7.5, 10, 7.5), palette.color(QPalette::Text));
    return QIcon(pixmap);
}

}  // namespace

void TForm1::buildCodePageMenu() {
    menuCodePage = menuFile->addMenu("文字コードを指定して開き直す");
    menuCodePage->setObjectName("menuCodePage");
    auto* group = new QActionGroup(menuCodePage);
    std::vector<int> choices = {0};
    choices.insert(choices.end(), pdx::offeredCodePages().begin(), pdx::offeredCodePages().end());
    for (const int codePage : choices) {
        QAction* a = menuCodePage->addAction(codePageLabel(codePage));
        a->setCheckable(true);
        a->setChecked(codePage == 0);
        a->setData(codePage);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, a, codePage] { run([&] { menuCodePageClick(a, codePage); }); });
    }
}

// Trying every offered code page reads the table once for each: only a table one of whose
// cells did not decode is tried, and only once. A table read in a chosen code page is the
// user's choice already.
void TForm1::tellCodePageThatReads() {
    if (shownTable_.isEmpty() || codePage_ != 0) return;
    const QString file = tableFile(shownTable_);
    if (codePageTold_.contains(file)) return;
    codePageTold_.append(file);
    widgets::BusyCursor busy;
    int declared = 0;
    std::optional<int> found;
    try {
        declared = pdx::Table(toPath(file), *engineContext_).header().textCodePage();
        found = pdx::codePageThatReads(toPath(file), *engineContext_);
    } catch (const std::exception&) {
        return;  // the cells say what is wrong with a table that cannot be read
    }
    if (found)
        showNotice(QStringLiteral("注意: ") +
                   QString::fromStdString(pdx::codePageHint(shownTable_.toStdString(), declared, *found)));
    else
        showNotice(QStringLiteral("注意: %1: 文字列がヘッダの示すコードページ %2 "
                                  "では読めず、ほかのコードページでもすべての値は読めません。")
                       .arg(shownTable_)
                       .arg(declared));
}

void TForm1::buildStatusBar() {
    StatusBar1 = named(statusBar(), "StatusBar1");
    StatusBar1->setFixedHeight(23);
    for (int i = 0; i < 3; ++i) {
        statusPanels_[i] = labelled(new QLabel(StatusBar1), QString("StatusBar1.Panels[%1]").arg(i));
        statusPanels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        statusPanels_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    statusPanels_[0]->setFixedWidth(100);
    StatusBar1->addWidget(statusPanels_[0], 0);
    StatusBar1->addWidget(statusPanels_[1], 1);
    StatusBar1->addWidget(statusPanels_[2], 2);
    statusPanels_[2]->hide();
}

void TForm1::showNotice(const QString& text) {
    QLabel* notice = statusPanels_[2];
    notice->setText(text);
    notice->setToolTip(notice->toolTip().isEmpty() ? text : notice->toolTip() + "\n" + text);
    notice->show();
}

void TForm1::buildLeftPanel() {
    Splitter1 = splitter(Qt::Horizontal, "Splitter1", this);
    Panel1 = panel("Panel1", Splitter1);
    Splitter1->addWidget(Panel1);

    Splitter2 = splitter(Qt::Vertical, "Splitter2", Panel1);
    ListView1 = labelled(new ListView("テーブル", Splitter2), "ListView1", "テーブル");
    ListView2 = labelled(new ListView("項目", Splitter2), "ListView2", "項目");
    Splitter2->addWidget(ListView1);
    Splitter2->addWidget(ListView2);
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);

    auto* layout = new QVBoxLayout(Panel1);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Splitter2);
}

void TForm1::buildDataTab() {
    TabSheet1 = panel("TabSheet1", PageControl1);
    PageControl1->addTab(TabSheet1, "データ");

    Panel2 = panel("Panel2", TabSheet1);
    Panel2->setFixedHeight(26);
    DBNavigator1 = named(new widgets::DbNavigator(Panel2), "DBNavigator1");
    DBNavigator1->setFixedSize(210, 26);
    auto* bar = new QHBoxLayout(Panel2);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addStretch(1);
    bar->addWidget(DBNavigator1);

    DBGrid1 = named(new widgets::DbGrid(TabSheet1), "DBGrid1");
    auto showError = [this](const QString& message) { showErrorBox(dialogs_, this, message); };
    DBGrid1->setDialogs(&dialogs_);
    DBGrid1->setErrorHandler(showError);
    DBNavigator1->setDialogs(&dialogs_);
    DBNavigator1->setErrorHandler(showError);
    DBGrid1->setDataSource(&DataSource1);
    DBNavigator1->setDataSource(&DataSource1);
    connect(DBGrid1, &widgets::DbGrid::notEditable, this,
            [this](const QString& why) { showNotice(QStringLiteral("注意: ") + why); });

    auto* layout = new QVBoxLayout(TabSheet1);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel2);
    layout->addWidget(DBGrid1, 1);
}

void TForm1::buildSqlTab() {
    TabSheet2 = panel("TabSheet2", PageControl1);
    PageControl1->addTab(TabSheet2, "SQL");

    Splitter3 = splitter(Qt::Vertical, "Splitter3", TabSheet2);
    Memo1 = labelled(new QPlainTextEdit(Splitter3), "Memo1", "SQL文");
    Memo1->setFont(pixelFont(kEditorFontName, 13, QFont::TypeWriter));
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Panel3 = panel("Panel3", Splitter3);
    SpeedButton1 = labelled(new QPushButton("実行", Panel3), "SpeedButton1");
    SpeedButton1->setGeometry(8, 17, 75, 22);
    SpeedButton1->setAutoDefault(false);
    Splitter3->addWidget(Memo1);
    Splitter3->addWidget(Panel3);
    Splitter3->setStretchFactor(0, 0);
    Splitter3->setStretchFactor(1, 1);
    Splitter3->setSizes({110, 1000});

    auto* layout = new QVBoxLayout(TabSheet2);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Splitter3);
}

void TForm1::applyWindowSettings() {
    setWindowTitle(kFormCaption);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // The client area is what lies below the menu bar.
    const int menuHeight = MainMenu1->isNativeMenuBar() ? 0 : MainMenu1->sizeHint().height();
    const QSize size = kClientSize + QSize(0, menuHeight);
    const QRect screenArea = screen() ? screen()->availableGeometry() : QRect(QPoint(0, 0), size);
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, screenArea));
    Splitter1->setSizes({131, kClientSize.width() - 131 - Splitter1->handleWidth()});
    Splitter2->setSizes({153, 1000});
}

void TForm1::wireEvents() {
    connect(menuParadoxOpen, &QAction::triggered, this,
            [this] { run([this] { menuParadoxOpenClick(menuParadoxOpen); }); });
    connect(menuClose, &QAction::triggered, this, [this] { run([this] { menuCloseClick(menuClose); }); });
    connect(OpenSQL, &QAction::triggered, this, [this] { run([this] { OpenSQLClick(OpenSQL); }); });
    connect(SaveSQL, &QAction::triggered, this, [this] { run([this] { SaveSQLClick(SaveSQL); }); });
    connect(ListView1, &ListView::mouseClicked, this, [this] { run([this] { ListView1Click(ListView1); }); });
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { run([this] { SpeedButton1Click(SpeedButton1); }); });
    for (ListView* list : {ListView1, ListView2}) {
        list->editing = [this, list](QTreeWidgetItem* item, bool* allowEdit) {
            run([&] { ListView1Editing(list, item, *allowEdit); });
        };
    }
    Panel1->installEventFilter(this);
    connect(&tableWatch_, &TableWatch::changed, this, [this] { tableFileChanged(); });
    // A query closed (another table, a statement, the folder closed) watches nothing.
    DataSource1.onRowsChanged([this](const db::RowsChange& change) {
        if (!ADOQuery1.active()) tableWatch_.stop();
        // Records posted or deleted in the grid are counted at once.
        if (ADOQuery1.active() && change.kind != db::RowsChange::Reset && DBGrid1->gridModel() &&
            DBGrid1->gridModel()->tableProblem().isEmpty())
            statusPanels_[1]->setText(QString::fromStdString(db::recordCountText(ADOQuery1.recordCount())));
    });
    // Queued: the data set is still telling its views of the post or cancel.
    DataSource1.onStateChanged([this](db::DataSetState state) {
        if (state == db::DataSetState::Browse && changedWhileEditing_)
            QMetaObject::invokeMethod(
                this, [this] { refreshTable(); }, Qt::QueuedConnection);
    });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Panel1 && event->type() == QEvent::Resize) run([this] { Panel1Resize(Panel1); });
    return QMainWindow::eventFilter(watched, event);
}

// Every way of closing the window (the menu, the close button, the window manager) comes here.
void TForm1::closeEvent(QCloseEvent* event) {
    if (!mayLeaveRecord() || !mayEndTransaction()) {
        event->ignore();
        return;
    }
    rememberWindow();
    run([this] { FormClose(this); });
    event->accept();
}

bool TForm1::mayLeaveRecord() {
    if (!ADOQuery1.active()) return true;
    const db::DataSetState state = ADOQuery1.state();
    if (state != db::DataSetState::Edit && state != db::DataSetState::Insert) return true;
    // A new row with nothing typed, not even in an open cell editor, holds nothing to lose.
    if (state == db::DataSetState::Insert && !ADOQuery1.modified() && !DBGrid1->indexWidget(DBGrid1->currentIndex()))
        return true;
    const widgets::SaveChoice choice = dialogs_.askToSave(this, kSaveCaption, kSaveQuestion);
    if (choice == widgets::SaveChoice::Cancel) return false;
    bool left = false;
    run([&] {
        // A cell editor still open hands its text to the row first.
        DataSource1.updateRecord();
        if (choice == widgets::SaveChoice::Save)
            ADOQuery1.post();
        else
            ADOQuery1.cancel();
        left = true;
    });
    return left;
}

bool TForm1::transactionOpen() {
    pdx::sql::Connection* engine = ADOQuery1.openEngine();
    return engine && engine->transactionOpen();
}

bool TForm1::mayEndTransaction() {
    if (!transactionOpen()) return true;
    const widgets::SaveChoice choice = dialogs_.askToSave(this, kSaveCaption, kTransactionQuestion);
    if (choice == widgets::SaveChoice::Cancel) return false;
    // A commit that fails has dropped the transaction and says so in the error box: nothing is
    // left to ask about.
    run([&] {
        if (choice == widgets::SaveChoice::Save)
            ADOQuery1.openEngine()->commit();
        else
            ADOQuery1.openEngine()->rollback();
    });
    noticeTransaction(true);
    return true;
}

void TForm1::noticeTransaction(bool wasOpen) {
    if (transactionOpen())
        showNotice(kInTransaction);
    else if (wasOpen)
        showNotice(QStringLiteral("トランザクションは終わりました。"));
}

QLabel* TForm1::statusPanel(int index) const {
    return statusPanels_[index];
}

void TForm1::FormCreate(QObject*) {
    for (ListView* list : {ListView1, ListView2}) {
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
    }
    ADOConnection1.setMode(db::ConnectMode::cmReadWrite);
    ADOConnection1.setKeepConnection(false);
    ADOConnection1.setConnected(false);
    ADOConnection1.setLoginPrompt(false);
    ADOQuery1.setConnection(&ADOConnection1);
    ADOQuery1.setPrepared(true);
    const DefaultFolders folders = defaultFolders(executablePath_);
    DBFileDir = folders.data;
    SQLFileDir = folders.sql;
}

void TForm1::FormClose(QObject*) {
    ADOConnection1.setConnected(false);
}

// The row being edited is asked about once a folder has been chosen: cancelling the picker
// leaves it as it is.
void TForm1::menuParadoxOpenClick(QObject*) {
    DBFileDir = QFile::decodeName(db::existingFolderOrEmpty(toPath(DBFileDir)).c_str());
    const std::optional<QString> chosen = dialogs_.chooseFolder(this, "Paradoxデータベース選択", DBFileDir);
    if (!chosen || !mayLeaveRecord() || !mayEndTransaction()) return;
    rememberColumns();
    DBFileDir = *chosen;
    db::leaveFolder(ADOQuery1, ADOConnection1);
    folderOpen_ = false;
    shownTable_.clear();
    Memo1->clear();
    openFolder();
}

// The SQL text stays; the lists and the table the grid showed show again, read the new way.
// Kept editing, the code page stays as it was and so does its mark in the menu.
void TForm1::menuCodePageClick(QObject*, int codePage) {
    if (!mayLeaveRecord() || !mayEndTransaction()) {
        for (QAction* a : menuCodePage->actions()) a->setChecked(a->data().toInt() == codePage_);
        return;
    }
    codePage_ = codePage;
    if (!folderOpen_) return;
    const QString table = shownTable_;
    db::leaveFolder(ADOQuery1, ADOConnection1);
    folderOpen_ = false;
    shownTable_.clear();
    openFolder();
    const QList<QTreeWidgetItem*> found = ListView1->findItems(table, Qt::MatchExactly);
    if (table.isEmpty() || found.isEmpty()) return;
    ListView1->setCurrentItem(found.front());
    statusPanels_[1]->setText(QString::fromStdString(openTable(table)));
}

void TForm1::openFolder() {
    db::pointAtFolder(ADOConnection1, toPath(DBFileDir), codePage_);
    ListView1->clear();
    ListView2->clear();
    const std::vector<std::string> names = db::folderTables(ADOConnection1);
    for (const std::string& name : names) {
        auto* item = new QTreeWidgetItem(ListView1, {QString::fromStdString(name)});
        if (db::isProtectedTable(ADOConnection1, name)) {
            item->setIcon(0, padlockIcon(ListView1->palette()));
            item->setToolTip(0, "パスワードで保護されたテーブルです（パスワードなしで読み書きします）");
        }
    }
    ListView1->setCurrentItem(nullptr);
    // Each open shows its own folder; the caption does not grow with every open.
    setWindowTitle(kFormCaption + QChar(0x3000) + DBFileDir);
    statusPanels_[0]->setText(QString::fromStdString(db::tableCountText(names.size())));
    statusPanels_[1]->clear();
    db::handOverFolder(ADOConnection1, ADOQuery1);
    folderOpen_ = true;
    rememberFolder();
}

void TForm1::menuCloseClick(QObject*) {
    close();
}

// The file is read whole before Memo1 changes, so a file that cannot be read leaves the
// user's text as it was; the error box says why.
void TForm1::OpenSQLClick(QObject*) {
    const std::optional<QString> chosen =
        dialogs_.chooseOpenFile(this, fileDialogRequest(OpenDialog1.setup(toPath(SQLFileDir))));
    if (!chosen) return;
    SQLFileDir = fromPath(OpenDialog1.chosen(toPath(*chosen)));
    setEditorText(Memo1, memo1Encoding_.load(toPath(*chosen)));
}

// A save that fails or is refused says so in the error box and leaves the file as it was.
// Characters Shift-JIS holds only as look-alikes are written as those once the user agrees;
// otherwise nothing is written.
void TForm1::SaveSQLClick(QObject*) {
    const std::optional<QString> chosen =
        dialogs_.chooseSaveFile(this, fileDialogRequest(SaveDialog1.setup(toPath(SQLFileDir))));
    if (!chosen) return;
    SQLFileDir = fromPath(SaveDialog1.chosen(toPath(*chosen)));
    const int codePage = workbench::codePageOf(memo1Encoding_.encoding());
    memo1Encoding_.save(toPath(*chosen), editorText(Memo1), [&](const std::vector<text::CodePageForm>& forms) {
        return widgets::agreeToCodePageForms(dialogs_, this, codePage, forms);
    });
}

// A click below the items selects none: nothing is queried and panel 1 empties. An error
// leaves panel 1 as it was. A click that the user takes back for the row being edited selects
// the shown table again.
void TForm1::ListView1Click(QObject*) {
    if (ListView1->topLevelItemCount() == 0) return;
    const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    if (!selected.isEmpty() && !mayLeaveRecord()) {
        selectShownTable();
        return;
    }
    const std::string recordCount = selected.isEmpty() ? std::string() : openTable(selected.front()->text(0));
    statusPanels_[1]->setText(QString::fromStdString(recordCount));
}

// An error leaves the query closed and ListView2 as it was; the busy cursor goes with the scope.
// The table counts as shown all the same, so that a reopen in another code page tries it again.
std::string TForm1::openTable(const QString& table) {
    widgets::BusyCursor busy;
    rememberColumns();
    tableWatch_.stop();
    shownTable_ = table;
    const db::TableShown shown = db::showTable(ADOQuery1, table.toStdString());
    tableWatch_.watch(tableFile(shownTable_));
    changedWhileEditing_ = false;
    ListView2->clear();
    for (const std::string& name : shown.fieldNames) new QTreeWidgetItem(ListView2, {QString::fromStdString(name)});
    afterTableShown();
    return shown.recordCountText;
}

void TForm1::selectShownTable() {
    const QList<QTreeWidgetItem*> found =
        shownTable_.isEmpty() ? QList<QTreeWidgetItem*>() : ListView1->findItems(shownTable_, Qt::MatchExactly);
    if (found.isEmpty())
        ListView1->clearSelection();
    else
        ListView1->setCurrentItem(found.front());
}

QString TForm1::tableFile(const QString& table) const {
    const QDir folder(DBFileDir);
    for (const QString& name : folder.entryList({table + ".db"}, QDir::Files | QDir::CaseSensitive))
        return folder.filePath(name);
    const QStringList found = folder.entryList({table + ".db"}, QDir::Files);
    return folder.filePath(found.isEmpty() ? table + ".DB" : found.front());
}

void TForm1::tableFileChanged() {
    if (!ADOQuery1.active()) return;
    if (ADOQuery1.state() != db::DataSetState::Browse || readingAll_) {
        changedWhileEditing_ = true;
        return;
    }
    refreshTable();
}

// The rows are read again where the grid stands; a table that cannot be read any more keeps
// the rows shown, each cell saying why, and panel 1 says it too.
void TForm1::refreshTable() {
    changedWhileEditing_ = false;
    if (!ADOQuery1.active() || ADOQuery1.state() != db::DataSetState::Browse) return;
    QScrollBar* across = DBGrid1->horizontalScrollBar();
    QScrollBar* down = DBGrid1->verticalScrollBar();
    const int x = across->value(), y = down->value();
    try {
        ADOQuery1.refresh();
    } catch (const std::exception& e) {
        const QString problem =
            QStringLiteral("テーブル「%1」を読み直せません: %2").arg(shownTable_, QString::fromStdString(pdx::messageOf(e)));
        if (widgets::GridModel* model = DBGrid1->gridModel()) model->setTableProblem(problem);
        statusPanels_[1]->setText(problem);
        return;
    }
    std::vector<std::string> names;
    ADOQuery1.getFieldNames(names);
    if (ListView2->topLevelItemCount() != int(names.size()) ||
        std::any_of(names.begin(), names.end(), [&, i = 0](const std::string& n) mutable {
            return ListView2->topLevelItem(i++)->text(0) != QString::fromStdString(n);
        })) {
        ListView2->clear();
        for (const std::string& name : names) new QTreeWidgetItem(ListView2, {QString::fromStdString(name)});
    }
    across->setValue(x);
    down->setValue(y);
    statusPanels_[1]->setText(shownCount());
}

void TForm1::ListView1Editing(QObject*, QTreeWidgetItem*, bool& AllowEdit) {
    AllowEdit = false;
}

void TForm1::SpeedButton1Click(QObject*) {
    runSql(editorText(Memo1));
}

// An error leaves the query closed and panel 1 as it was; the busy cursor goes with the scope.
// A statement the user stopped is no error: the notice panel says so.
void TForm1::runSql(const std::string& statement) {
    if (!mayLeaveRecord()) return;
    rememberColumns();
    ADOQuery1.close();
    shownTable_.clear();
    std::string recordCount;
    std::optional<QString> stopped;
    const bool wasOpen = transactionOpen();
    struct Notice {
        TForm1& form;
        bool wasOpen;
        ~Notice() { form.noticeTransaction(wasOpen); }
    } notice{*this, wasOpen};
    {
        widgets::BusyCursor busy;
        widgets::StopPrompt prompt(this, QStringLiteral("SQL 文を実行しています…"));
        ADOQuery1.setStopCheck([&] { return prompt.stopRequested(); });
        struct Clear {
            db::DbQuery& query;
            ~Clear() { query.setStopCheck({}); }
        } clear{ADOQuery1};
        try {
            recordCount = workbench::runStatement(ADOQuery1, statement);
        } catch (const std::exception& e) {
            if (!prompt.stopped()) throw;
            stopped = QString::fromUtf8(e.what());
        }
    }
    if (stopped) return showNotice(*stopped);
    statusPanels_[1]->setText(QString::fromStdString(recordCount));
    if (ADOQuery1.active())
        PageControl1->setCurrentWidget(TabSheet1);
    else
        showNotice(QStringLiteral("実行しました。変更した行: %1 件").arg(ADOQuery1.rowsAffected()));
}

// The lists span the panel; their client width follows from the panel's, which is known here
// before the lists themselves have been told of their new size.
void TForm1::Panel1Resize(QObject*) {
    for (ListView* list : {ListView1, ListView2}) {
        int width = Panel1->contentsRect().width() - 2 * list->frameWidth();
        if (list->verticalScrollBar()->isVisibleTo(list)) width -= list->verticalScrollBar()->width();
        list->setColumnWidth(0, std::max(width, 0));
    }
}

}  // namespace pdx::app
