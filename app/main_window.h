#pragma once
// The main window TForm1: the menu, the table and field lists on the left, the "データ" tab
// with the grid and its navigator and the "SQL" tab with the editor, the status bar; the
// connection, the query and the data source that binds the query to the grid; the two
// folders remembered for the length of a run; and one handler method per event.
//
// Each control carries its member's name as its object name. Every handler runs inside the
// default error box guard (error_box.h). Dialogs and message boxes go through the Dialogs
// given at construction.
#include <QCoreApplication>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include "app/error_box.h"
#include "app/list_view.h"
#include "app/table_watch.h"
#include "app/window_memory.h"
#include "database/database_access.h"
#include "export/file_export.h"
#include "widgets/db_grid.h"
#include "widgets/db_navigator.h"
#include "widgets/dialogs.h"
#include "widgets/sql_highlighter.h"
#include "widgets/sql_history.h"
#include "workbench/sql_workbench.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTabWidget;

namespace pdx::app {

// "Paradoxデータベース"
extern const QString kFormCaption;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // `executablePath` decides the default folders (default_folders.h).
    explicit TForm1(widgets::Dialogs& dialogs, const QString& executablePath = QCoreApplication::applicationFilePath(),
                    QWidget* parent = nullptr);
    ~TForm1() override;

    // Event handlers; Sender is the object the event came from.
    void FormCreate(QObject* Sender);
    void FormClose(QObject* Sender);
    void menuParadoxOpenClick(QObject* Sender);
    void menuCloseClick(QObject* Sender);
    // Reads the tables' text in `codePage` from now on (0: each table's own) and opens the
    // open folder again so that it shows.
    void menuCodePageClick(QObject* Sender, int codePage);
    void OpenSQLClick(QObject* Sender);
    void SaveSQLClick(QObject* Sender);
    void ListView1Click(QObject* Sender);
    void ListView1Editing(QObject* Sender, QTreeWidgetItem* Item, bool& AllowEdit);
    void SpeedButton1Click(QObject* Sender);
    void Panel1Resize(QObject* Sender);

    // Commands beyond the menus, in the context menus of the grid and the lists and on keys
    // (main_window_tools.cpp).
    // Writes the grid's rows (the table, or a statement's result) to a file the user picks.
    void exportGridRows(pdxexport::FileKind kind);
    // Keeps the window's look and the recent folders in `memory` from now on (nullptr: keeps
    // nothing), and takes on what it holds now.
    void setMemory(WindowMemory* memory);
    // The folder or table given at start (`pdxdesk FOLDER`, `pdxdesk TABLE.DB`): opened as
    // ファイル > 開く opens a folder, and the table shown. A path that is missing, no table or
    // a folder without tables is said in the error box, and the window stays as it was.
    void openAtStart(const QString& path);
    // The structure of the table selected in ListView1 (else the shown one), as `pdx schema`
    // gives it, in a window of its own.
    void showStructure();
    // The value of the grid's current cell, a blob, in a viewer; 読み込み there writes the row.
    void showBlob();
    // Ctrl+Enter and F5 in Memo1: runs the selection, else the statement the cursor is in, as
    // 実行 runs the whole text; the statement goes to the history.
    void runStatementAtCursor();

    const QString& dbFileDir() const { return DBFileDir; }
    int codePage() const { return codePage_; }
    const QString& sqlFileDir() const { return SQLFileDir; }
    widgets::Dialogs& dialogs() const { return dialogs_; }
    // Status panel 0 (table count), 1 (record count) or 2 (notices: a table read without its
    // out-of-step .PX, once per table; an interrupted change rolled back; a statement stopped).
    QLabel* statusPanel(int index) const;
    // What the window's engine connections work with; its notices go to panel 2.
    const pdx::EngineContext& engineContext() const { return *engineContext_; }
    // Watches the file of the table the grid shows.
    TableWatch& tableWatch() { return tableWatch_; }

    // Controls, in the order of the layout.
    QMenuBar* MainMenu1;
    QMenu* menuFile;
    QAction* menuParadoxOpen;
    QMenu* menuCodePage;  // the code page the tables' text is read in
    QAction* menuSepareter1;
    QAction* menuClose;
    QMenu* SQL1;
    QAction* OpenSQL;
    QAction* SaveSQL;
    QStatusBar* StatusBar1;
    QSplitter* Splitter1;
    QWidget* Panel1;
    QSplitter* Splitter2;
    ListView* ListView1;
    ListView* ListView2;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* Panel2;
    widgets::DbNavigator* DBNavigator1;
    widgets::DbGrid* DBGrid1;
    QWidget* TabSheet2;
    QSplitter* Splitter3;
    QPlainTextEdit* Memo1;
    QWidget* Panel3;
    QPushButton* SpeedButton1;
    // The grid's context menu and keys: export to CSV in UTF-8 or Shift-JIS, or to Excel.
    QAction* actionExportCsv;
    QAction* actionExportShiftJis;
    QAction* actionExportXlsx;
    // The SQL editor's colours and its history of the statements run (Ctrl+Up, Ctrl+Down).
    widgets::SqlHighlighter* sqlHighlighter;
    widgets::SqlHistory* sqlHistory;
    // Memo1's Ctrl+Enter and F5 (also in its context menu): the statement at the cursor.
    QAction* actionRunStatement;
    // ListView1's context menu and Ctrl+I: the table's structure.
    QAction* actionStructure;
    // The grid's context menu, Ctrl+B and a double-click on a "(BLOB)" cell: the blob viewer.
    QAction* actionBlob;

    // Components without a place on screen; declared in the order they depend on each other.
    // The engine's notices reach the notices panel through this context (see the constructor).
    std::shared_ptr<pdx::EngineContext> engineContext_ = std::make_shared<pdx::EngineContext>();
    db::DbConnection ADOConnection1;
    db::DbQuery ADOQuery1{"ADOQuery1"};
    db::DataSource DataSource1;
    workbench::SqlFileDialog OpenDialog1{workbench::SqlFileDialog::Kind::Open};
    workbench::SqlFileDialog SaveDialog1{workbench::SqlFileDialog::Kind::Save};

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    template <class Handler>
    void run(Handler&& handler) {
        guarded(dialogs_, this, handler);
    }

    void buildMenu();
    void buildCodePageMenu();
    void buildStatusBar();
    void buildLeftPanel();
    void buildDataTab();
    void buildSqlTab();
    void applyWindowSettings();
    // The commands of main_window_tools.cpp, each with its key and tooltip.
    void buildTools();
    void addGridActions();
    // Find (Ctrl+F, F3) and the filter's commands on the grid (main_window_find.cpp).
    void addFindAndFilter();
    void openFilter();
    void clearFilter();
    // The record count for the status bar: 「N 件中 M 件」 while a filter narrows the rows.
    QString shownCount() const;
    // What setMemory() keeps: the shown table's columns, and the window with its splitters.
    void rememberColumns();
    // The shown table's kept column widths, and its fields' type, size and key as the field
    // list's tooltips.
    void afterTableShown();
    void describeFields();
    void rememberFolder();
    void rememberWindow();
    void wireEvents();
    void openFolder();
    // Whether the row being edited or inserted may be left: the user is asked, and 「保存」 posts
    // it (a refused post is shown and the row stays), 「破棄」 drops it, 「キャンセル」 keeps it.
    // Whatever would have closed the query then does not happen.
    bool mayLeaveRecord();
    // Before the connection goes (closing, another folder, another code page): a transaction
    // begun on the SQL tab is committed or rolled back as the user answers; false to stay.
    bool mayEndTransaction();
    bool transactionOpen();
    // The notices panel says 「トランザクション中」 while one is open, and when it ended.
    void noticeTransaction(bool wasOpen);
    // Runs `statement` (the user's text, CR LF breaks) for the SQL tab: a query's rows come
    // forward on the "データ" tab, a command's changed rows are told in the notices panel.
    void runSql(const std::string& statement);
    // A cell of the shown table did not decode: the notices panel says which code page reads
    // the table, once per table.
    void tellCodePageThatReads();
    // Runs the table's statement and lists its fields; the record-count text for panel 1.
    std::string openTable(const QString& table);
    // Selects the shown table's item in ListView1 again, or none.
    void selectShownTable();
    // Status panel 2: the latest notice, with every one so far in its tooltip.
    void showNotice(const QString& text);
    // The shown table's file changed: its rows are read again now, or once the row being
    // edited is posted or cancelled.
    void tableFileChanged();
    void refreshTable();
    QString tableFile(const QString& table) const;

    widgets::Dialogs& dialogs_;
    QString executablePath_;
    QLabel* statusPanels_[3];
    QString DBFileDir;
    bool folderOpen_ = false;
    int codePage_ = 0;  // 0: each table's own code page
    QString SQLFileDir;
    // The encoding of the SQL file last read into Memo1, used when its text is saved.
    workbench::SqlFileMemory memo1Encoding_;
    TableWatch tableWatch_;
    QString shownTable_;  // the table last clicked, shown unless it failed; empty: a statement's rows or none
    bool changedWhileEditing_ = false;
    bool readingAll_ = false;  // an export reads the rows: the table is read again afterwards
    QString exportFolder_;     // where the last export went
    WindowMemory* memory_ = nullptr;
    QStringList codePageTold_;  // the table files tellCodePageThatReads() has looked at
};

}  // namespace pdx::app
