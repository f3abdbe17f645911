// The window's commands beyond its menus: they live in the context menus of the grid and the
// lists and on keys, each with a Japanese tooltip, so that the menus keep their items.
//
//   grid:    CSV (UTF-8) Ctrl+E, CSV (Shift-JIS) Ctrl+Shift+E, Excel Ctrl+Alt+E
//   grid:    BLOB を表示 Ctrl+B, or a double-click on a "(BLOB)" cell
//   tables:  構造を表示 Ctrl+I (also in ListView1's context menu)
//   window:  Alt+F and Alt+S open the menus (their captions carry no accelerator letters),
//            Ctrl+O is ファイル > 開く
//   SQL:     Ctrl+Up and Ctrl+Down go through the statements run, kept across runs;
//            Ctrl+Enter and F5 run the statement at the cursor, or the selection
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QMenuBar>
#include <QShortcut>
#include <QTextCursor>
#include <QTextDocument>
#include <QSplitter>
#include <cstdio>

#include <QDialog>
#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "database/field_text.h"
#include "database/table_structure.h"
#include "engine/paradox/write/blob_store.h"
#include "widgets/blob_viewer.h"
#include "widgets/commands.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/table/table.h"

#include "app/main_window.h"
#include "engine/sql/script.h"
#include "widgets/grid_model.h"
#include "widgets/stop_prompt.h"

namespace pdx::app {

namespace {

// Puts the window's commands on the grid, the lists and the editor and carries them out, and saves
// and restores the window's look. buildTools() needs the controls to exist already; its actions
// call the command methods through run(), so what they throw ends in the error box. The commands
// share the rows of ADOQuery1, shownTable_ (empty for a statement's result) and exportFolder_.
// Settings pass through memory_, which may be null: setMemory() and afterTableShown() read it
// back, the remember methods write it, and rememberColumns() has to run before the folder or the
// shown table changes.
QAction* command(QWidget* owner, const QString& text, const QKeySequence& keys, const QString& tip) {
    return widgets::addCommand(owner, nullptr, text, keys, tip);
}

// What the save dialog needs for one kind of file; the suffix serves the proposed name, the
// pattern and the default suffix alike, so the three cannot disagree.
struct ExportChoice {
    pdxexport::FileKind kind;
    const char* filterName;
    const char* suffix;
};

// The UTF-8 case leaves the switch for the return below it, so a value outside the enumeration
// also gets the UTF-8 choice and no path ends without a result.
ExportChoice exportChoice(pdxexport::FileKind kind) {
    switch (kind) {
        case pdxexport::FileKind::CsvShiftJis:
            return {kind, "CSVファイル Shift-JIS (*.csv)", "csv"};
        case pdxexport::FileKind::Xlsx:
            return {kind, "Excelブック (*.xlsx)", "xlsx"};
        case pdxexport::FileKind::CsvUtf8:
            break;
    }
    return {pdxexport::FileKind::CsvUtf8, "CSVファイル UTF-8 (*.csv)", "csv"};
}

}  // namespace

void TForm1::buildTools() {
    actionExportCsv = command(DBGrid1, "CSV (UTF-8) に書き出す…", QKeySequence("Ctrl+E"),
                              "表示中の行を CSV ファイル（UTF-8、BOM 付き）に書き出します");
    actionExportShiftJis = command(DBGrid1, "CSV (Shift-JIS) に書き出す…", QKeySequence("Ctrl+Shift+E"),
                                   "表示中の行を CSV ファイル（Shift-JIS）に書き出します");
    actionExportXlsx = command(DBGrid1, "Excel に書き出す…", QKeySequence("Ctrl+Alt+E"),
                               "表示中の行を Excel ブック（.xlsx）に書き出します");
    actionExportCsv->setObjectName("actionExportCsv");
    actionExportShiftJis->setObjectName("actionExportShiftJis");
    actionExportXlsx->setObjectName("actionExportXlsx");
    connect(actionExportCsv, &QAction::triggered, this,
            [this] { run([this] { exportGridRows(pdxexport::FileKind::CsvUtf8); }); });
    connect(actionExportShiftJis, &QAction::triggered, this,
            [this] { run([this] { exportGridRows(pdxexport::FileKind::CsvShiftJis); }); });
    connect(actionExportXlsx, &QAction::triggered, this,
            [this] { run([this] { exportGridRows(pdxexport::FileKind::Xlsx); }); });
    actionBlob = command(DBGrid1, "BLOB を表示…", QKeySequence("Ctrl+B"),
                         "選んだセルの BLOB（画像やバイナリ）を表示・保存・読み込みします");
    actionBlob->setObjectName("actionBlob");
    connect(actionBlob, &QAction::triggered, this, [this] { run([this] { showBlob(); }); });
    // Only cells whose declared type does not accept text open the viewer; a double-click on other
    // cells is left to the grid. The column is checked against the query's fields first, because
    // it indexes them.
    connect(DBGrid1, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!ADOQuery1.active() || index.column() >= int(ADOQuery1.fields().size())) return;
        if (db::acceptsText(ADOQuery1.fields()[size_t(index.column())].declaredType)) return;
        run([this] { showBlob(); });
    });
    addGridActions();

    actionStructure = command(ListView1, "構造を表示…", QKeySequence("Ctrl+I"),
                              "テーブルのフィールド・キー・インデックス・規則を表示します");
    actionStructure->setObjectName("actionStructure");
    // Also from the grid and the field list, for the table shown.
    ListView2->addAction(actionStructure);
    // Added after addGridActions(), so the structure command comes below the find and filter
    // commands in the grid's menu, which lists the actions in the order they were added.
    DBGrid1->addAction(actionStructure);
    ListView1->setContextMenuPolicy(Qt::ActionsContextMenu);
    ListView2->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(actionStructure, &QAction::triggered, this, [this] { run([this] { showStructure(); }); });

    sqlHighlighter = new widgets::SqlHighlighter(Memo1->document());
    sqlHistory = new widgets::SqlHistory(Memo1);
    actionRunStatement = command(Memo1, "カーソル位置の文を実行", QKeySequence("Ctrl+Return"),
                                 "カーソルのある SQL 文だけを実行します。範囲を選んでいればその範囲を実行します");
    actionRunStatement->setObjectName("actionRunStatement");
    // Ctrl+Enter on the keypad too.
    actionRunStatement->setShortcuts({QKeySequence("Ctrl+Return"), QKeySequence("Ctrl+Enter"), QKeySequence("F5")});
    actionRunStatement->setToolTip(actionRunStatement->statusTip() + "（Ctrl+Enter / F5）");
    connect(actionRunStatement, &QAction::triggered, this, [this] { run([this] { runStatementAtCursor(); }); });
    // With ActionsContextMenu the menu would hold only the added actions; building it by hand
    // keeps the editor's standard entries, such as copy and paste, and puts the run command below
    // them.
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = Memo1->createStandardContextMenu();
        menu->addSeparator();
        menu->addAction(actionRunStatement);
        // The position arrives in the coordinates of the viewport, as for every scroll area, so it
        // is the viewport that maps it to the screen.
        menu->exec(Memo1->viewport()->mapToGlobal(at));
        // The caller owns the standard menu, and exec() returns only when it has closed. Deleting
        // it leaves actionRunStatement alive, since addAction() does not take ownership of an
        // existing action.
        delete menu;
    });
    Memo1->setToolTip("SQL 文（Ctrl+Enter / F5: カーソル位置の文を実行、Ctrl+↑ / Ctrl+↓: 実行した文の履歴）");
    SpeedButton1->setToolTip("エディタの SQL 文をすべて実行します");
    // Queued, so the notice is worked out after control is back in the event loop and not inside
    // the model's own call that found the text undecodable.
    connect(
        DBGrid1->gridModel(), &widgets::GridModel::textNotDecoded, this, [this] { tellCodePageThatReads(); },
        Qt::QueuedConnection);
    // Connected before the button's handler: the statement is the editor's text as it runs.
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { sqlHistory->add(Memo1->toPlainText()); });
    // memory_ is looked up each time the history changes, so this connection can be made before
    // setMemory() and still stores later statements.
    connect(sqlHistory, &widgets::SqlHistory::changed, this, [this] {
        if (memory_) memory_->setHistory(sqlHistory->entries());
    });

    menuParadoxOpen->setShortcut(QKeySequence("Ctrl+O"));
    menuParadoxOpen->setToolTip("Paradox データベースのフォルダーを開きます（Ctrl+O）");
    for (const auto& [keys, menu] : {std::pair{"Alt+F", menuFile}, std::pair{"Alt+S", SQL1}}) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this);
        // A structured binding cannot be captured by a lambda before C++20, hence the plain copy
        // of the pointer.
        QMenu* opened = menu;
        connect(shortcut, &QShortcut::activated, this, [this, opened] {
            // The menu bar takes the focus first, then the active action opens its menu, so the
            // arrow keys work in it at once.
            MainMenu1->setFocus(Qt::ShortcutFocusReason);
            MainMenu1->setActiveAction(opened->menuAction());
        });
    }
}

// The cursor's place in the widget's text counts characters, the statements' offsets bytes of
// the user's text: the text before the cursor, converted, gives the offset.
void TForm1::runStatementAtCursor() {
    const QTextCursor cursor = Memo1->textCursor();
    // The raw text has one character for each cursor position, with paragraph separators in place
    // of line breaks, so positions from the cursor index it directly.
    const QString widgetText = Memo1->document()->toRawText();
    std::string statement;
    if (cursor.hasSelection()) {
        const QString selected =
            widgetText.mid(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
        statement = workbench::editorTextFromWidget(selected.toStdString());
    } else {
        const std::string text = workbench::editorTextFromWidget(widgetText.toStdString());
        // The part before the cursor goes through the same conversion as the whole text, so both
        // count line breaks alike. With the cursor just after a leading あ, position 1 becomes
        // offset 3, because toStdString() writes that character as three UTF-8 bytes.
        const size_t at = workbench::editorTextFromWidget(widgetText.left(cursor.position()).toStdString()).size();
        statement = pdx::sql::statementAt(text, at).text;
    }
    // A selection of blanks, or a cursor place that yields no statement, ends here with a notice,
    // so nothing empty reaches the history or the engine.
    if (QString::fromStdString(statement).trimmed().isEmpty())
        return showNotice(
            QStringLiteral("実行する SQL 文がありません（カーソルの位置にも選んだ範囲にも文がありません）。"));
    // The history holds text in the widget's form, as the SpeedButton1 connection also adds it, so
    // the statement is converted back first. It is added before it runs, so a statement that fails
    // can still be recalled.
    sqlHistory->add(QString::fromStdString(workbench::widgetTextFromEditor(statement)));
    runSql(statement);
}

// The grid's context menu shows the actions the grid holds; another owner of the grid's menu
// takes them from DBGrid1->actions().
void TForm1::addGridActions() {
    DBGrid1->setContextMenuPolicy(Qt::ActionsContextMenu);
    addFindAndFilter();
}

// The rows as the engine holds them are written, not the typed text of a row not yet posted.
// A stopped export leaves no file; values not written as stored are said in the error box.
void TForm1::exportGridRows(pdxexport::FileKind kind) {
    // The rows stay the query's property; this pointer is good only while the query keeps its
    // result, which is why the table must not be read again until the export has ended.
    const pdx::sql::Result* rows = ADOQuery1.result();
    if (!rows) {
        dialogs_.showError(this, kFormCaption, "書き出す行がありません。テーブルを選ぶか SQL 文を実行してください。");
        return;
    }
    const ExportChoice choice = exportChoice(kind);
    const QString name = shownTable_.isEmpty() ? QStringLiteral("SQL") : shownTable_;
    widgets::FileDialogRequest request;
    request.startFolder = QDir(exportFolder_).exists() ? exportFolder_ : QDir::homePath();
    // The table ORDERS exported as CSV is proposed as ORDERS.csv, and the rows of a statement as
    // SQL.csv, in the start folder.
    request.fileName = QDir(request.startFolder).filePath(name + "." + choice.suffix);
    request.filterName = choice.filterName;
    request.pattern = QStringLiteral("*.") + choice.suffix;
    request.defaultSuffix = choice.suffix;
    request.confirmReplace = true;
    const std::optional<QString> chosen = dialogs_.chooseSaveFile(this, request);
    if (!chosen) return;
    // Remembered as soon as a file is chosen, so the next dialog starts here even if this export
    // is stopped or fails.
    exportFolder_ = QFileInfo(*chosen).absolutePath();
    if (memory_) memory_->setText("folders/export", exportFolder_);

    pdxexport::FileExportOutcome outcome;
    {
        // The prompt lives only in this block, so it is gone before the notices and the error box
        // below appear.
        widgets::StopPrompt prompt(this, QStringLiteral("「%1」に書き出しています…").arg(*chosen));
        readingAll_ = true;
        // The destructor clears readingAll_ on every way out of the block, also when exportRows()
        // throws; a flag left set would keep marking an export as running.
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done{readingAll_};
        // The callback is asked with the rows done and the total, and returning false stops the
        // export; hence the negation of stopRequested().
        outcome = pdxexport::exportRows(*rows, QFile::encodeName(*chosen).toStdString(), {kind, name.toStdString()},
                                        [&](int64_t at, int64_t total) { return !prompt.stopRequested(at, total); });
    }
    // A change to the table's file noticed during the export was only marked. It is handled now
    // that readingAll_ is false and the rows pointer is no longer used.
    if (changedWhileEditing_) tableFileChanged();
    if (outcome.stopped) {
        showNotice(QStringLiteral("書き出しを中止しました。「%1」は作られていません。").arg(*chosen));
        return;
    }
    showNotice(QStringLiteral("「%1」に %2 件を書き出しました。").arg(*chosen).arg(outcome.rows));
    if (outcome.notExact > 0)
        dialogs_.showError(this, kFormCaption,
                           QStringLiteral("「%1」に書き出しましたが、%2 個の値は元のとおりに書けませんでした（最初: %3）。")
                               .arg(*chosen)
                               .arg(outcome.notExact)
                               .arg(QString::fromStdString(outcome.firstNotExact)));
}

// ---- Blobs --------------------------------------------------------------------------------

void TForm1::showBlob() {
    const QModelIndex index = DBGrid1->currentIndex();
    // A valid index alone is not enough: the value is read from the query's current row, so that
    // has to exist too.
    if (!ADOQuery1.active() || !index.isValid() || ADOQuery1.currentRow() < 0) {
        dialogs_.showError(this, kFormCaption, "BLOB のセルを選んでください。");
        return;
    }
    const int column = index.column();
    const auto& field = ADOQuery1.fields()[size_t(column)];
    const QString fieldName = QString::fromStdString(field.name);
    if (db::acceptsText(field.declaredType)) {
        dialogs_.showError(this, kFormCaption, QStringLiteral("フィールド「%1」は BLOB ではありません。").arg(fieldName));
        return;
    }
    const pdx::Value value = ADOQuery1.value(ADOQuery1.currentRow(), column);
    // A value that holds no bytes, such as an empty field, gives a null pointer here and opens the
    // viewer with no data.
    const auto* stored = std::get_if<pdx::Bytes>(&value);
    const QByteArray bytes = stored ? QByteArray::fromStdString(stored->data) : QByteArray();
    // A graphic field keeps its picture behind an 8-byte prefix that Paradox reads.
    bool graphic = false;
    // The query's field does not tell a graphic from other blobs here, so the table's schema is
    // opened to look. Rows of a statement have no table to open and keep graphic false.
    if (!shownTable_.isEmpty()) {
        const pdx::Table table(QFile::encodeName(tableFile(shownTable_)).toStdString(), pdx::Table::Options{codePage_},
                               *engineContext_);
        // The lookup is by name, and a negative index for a field not found leaves graphic false.
        const int f = table.schema().indexOf(field.name);
        graphic = f >= 0 && table.schema().fields[size_t(f)].type == pdx::FieldType::Graphic;
    }
    std::function<void(const QByteArray&)> replace;
    // Without a modifiable query, a writable field and a row at rest, replace stays an empty
    // function. An edit or insert in progress therefore rules out writing from the viewer.
    if (ADOQuery1.canModify() && !field.readOnly && ADOQuery1.state() == db::DataSetState::Browse)
        replace = [this, column, graphic](const QByteArray& data) {
            std::string value = data.toStdString();
            // Data that already starts with these four bytes is stored unchanged, so a picture
            // saved with its prefix does not get a second one. The length is passed explicitly
            // because the bytes contain zeros.
            if (graphic && !data.startsWith(QByteArray("\x01\x00\x00\x01", 4))) {
                std::string prefix("\x01\x00\x00\x01", 4);
                // The picture's length follows, lowest byte first: 4660 bytes is 0x1234 and is
                // written as 34 12 00 00. Together with the four bytes before it, that makes the
                // 8-byte prefix.
                for (int shift = 0; shift < 32; shift += 8) prefix += char((value.size() >> shift) & 0xFF);
                value = prefix + value;
            }
            ADOQuery1.writeFieldValue(column, value.empty() ? pdx::Value() : pdx::Value(pdx::Bytes{value}));
        };
    const QString title = QStringLiteral("%1 — レコード %2").arg(fieldName).arg(ADOQuery1.currentRow() + 1);
    // The size limit is 8 bytes below the largest blob, which leaves room for the prefix a graphic
    // may gain when it is written.
    auto* viewer = new widgets::BlobViewer(this, dialogs_, title, bytes, replace, qint64(pdx::maxBlobBytes()) - 8,
                                           QDir(exportFolder_.isEmpty() ? QDir::homePath() : exportFolder_)
                                               .filePath(fieldName + (graphic ? ".bmp" : ".bin")));
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    // The row it writes stays the current one while it is open.
    viewer->setWindowModality(Qt::WindowModal);
    viewer->show();
}

// ---- Opening at start ---------------------------------------------------------------------

void TForm1::openAtStart(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) throw pdx::Error(QStringLiteral("「%1」というフォルダーまたはファイルはありません。").arg(path).toStdString());
    QString folder = info.absoluteFilePath(), table;
    if (!info.isDir()) {
        // The suffix is compared without case, so both ORDERS.DB and orders.db are taken as
        // tables.
        if (info.suffix().compare("db", Qt::CaseInsensitive) != 0)
            throw pdx::Error(QStringLiteral("「%1」は Paradox のテーブル（.DB）ではありません。").arg(path).toStdString());
        folder = info.absolutePath();
        // Only the last suffix is cut off: A.B.DB gives the table name A.B.
        table = info.completeBaseName();
    }
    // The checks up to here throw before anything in the window has changed, so a bad path leaves
    // the open folder and its rows alone.
    if (pdx::listTables(QFile::encodeName(folder).toStdString()).empty())
        throw pdx::Error(QStringLiteral("フォルダー「%1」には Paradox のテーブルがありません。").arg(folder).toStdString());
    if (!mayLeaveRecord()) return;
    // The widths are stored under the folder and the table name, so this comes before DBFileDir
    // and shownTable_ are replaced; later they would go to the wrong table.
    rememberColumns();
    DBFileDir = QDir::cleanPath(folder);
    // The query and the connection let go of the old folder before openFolder() uses the new one.
    db::leaveFolder(ADOQuery1, ADOConnection1);
    folderOpen_ = false;
    shownTable_.clear();
    Memo1->clear();
    openFolder();
    if (table.isEmpty()) return;
    // MatchFixedString ignores case, so orders.db finds the item ORDERS; the item's own text is
    // then used to open the table.
    const QList<QTreeWidgetItem*> found = ListView1->findItems(table, Qt::MatchFixedString);
    if (found.isEmpty()) throw pdx::Error(QStringLiteral("フォルダー「%1」にテーブル「%2」はありません。").arg(folder, table).toStdString());
    ListView1->setCurrentItem(found.front());
    statusPanels_[1]->setText(QString::fromStdString(openTable(found.front()->text(0))));
}

// ---- Memory of the window ------------------------------------------------------------------

namespace {

// One list of keys and member pointers serves both restoring and saving, so a splitter added here
// is covered in both directions under the same key.
const struct {
    const char* key;
    QSplitter* TForm1::*splitter;
} kSplitters[] = {{"window/splitter1", &TForm1::Splitter1},
                  {"window/splitter2", &TForm1::Splitter2},
                  {"window/splitter3", &TForm1::Splitter3}};

}  // namespace

void TForm1::setMemory(WindowMemory* memory) {
    memory_ = memory;
    if (!memory_) return;
    // An empty value means nothing was stored yet, and the window keeps the layout it was built
    // with. The window's size is restored before the splitters, since a later resize would shift
    // their positions again.
    const QByteArray geometry = memory_->bytes("window/geometry");
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    for (const auto& s : kSplitters) {
        const QByteArray state = memory_->bytes(s.key);
        if (!state.isEmpty()) (this->*s.splitter)->restoreState(state);
    }
    exportFolder_ = memory_->text("folders/export");
    sqlHistory->setEntries(memory_->history());
    dialogs_.setRecentFolders(memory_->recentFolders());
}

void TForm1::rememberColumns() {
    if (!memory_ || shownTable_.isEmpty() || !ADOQuery1.active()) return;
    const auto& fields = ADOQuery1.fields();
    QHeaderView* header = DBGrid1->horizontalHeader();
    // Sections and fields are paired by number below, so when their counts differ nothing is
    // stored.
    if (header->count() != int(fields.size())) return;
    TableLook look;
    for (size_t c = 0; c < fields.size(); ++c)
        look.widths[QString::fromStdString(fields[c].name)] = header->sectionSize(int(c));
    // The grid's sort goes into look.sort once the grid can sort.
    memory_->setTableLook(DBFileDir, shownTable_, look);
}

void TForm1::afterTableShown() {
    if (shownTable_.isEmpty() || !ADOQuery1.active()) return;
    describeFields();
    if (!memory_) return;
    const TableLook look = memory_->tableLook(DBFileDir, shownTable_);
    const auto& fields = ADOQuery1.fields();
    QHeaderView* header = DBGrid1->horizontalHeader();
    // The widths are looked up by field name, so they survive a change in the order of fields, and
    // a field without a stored width keeps the one it has. The loop also stops at the header's
    // last section.
    for (size_t c = 0; c < fields.size() && int(c) < header->count(); ++c) {
        const auto width = look.widths.find(QString::fromStdString(fields[c].name));
        // The limits keep a column usable whatever was stored: 0 becomes 8, so it can still be
        // grabbed, and 9000 becomes 4000.
        if (width != look.widths.end()) header->resizeSection(int(c), std::clamp(*width, 8, 4000));
    }
    // The grid's sort is applied from look.sort here once the grid can sort.
}

// A table the engine cannot open again for its fields gets no tooltips: it is shown all the same.
void TForm1::describeFields() {
    try {
        const pdx::Table table(QFile::encodeName(tableFile(shownTable_)).toStdString(), pdx::Table::Options{codePage_},
                               *engineContext_);
        const auto& schema = table.schema();
        // The list's items and the schema's fields are paired by position, and the shorter of the
        // two ends the loop.
        for (int i = 0; i < ListView2->topLevelItemCount() && size_t(i) < schema.fields.size(); ++i) {
            QString tip = QString::fromStdString(db::fieldTypeText(schema.fields[size_t(i)]));
            // Key fields are the first ones of a table: with keyFieldCount 2, the items 0 and 1
            // get the mark.
            if (i < schema.keyFieldCount) tip += QStringLiteral("・キー");
            ListView2->topLevelItem(i)->setToolTip(0, tip);
        }
    } catch (const std::exception&) {
    }
}

void TForm1::showStructure() {
    const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    // The selected table wins over the shown one, even when the command comes from the grid or the
    // field list.
    const QString name = !selected.isEmpty() ? selected.front()->text(0) : shownTable_;
    if (name.isEmpty()) {
        dialogs_.showError(this, kFormCaption, "テーブルを選んでください。");
        return;
    }
    // The table is open only while this method runs; the dialog keeps just the finished text, so
    // it can stay open without holding the table.
    const pdx::Table table(QFile::encodeName(tableFile(name)).toStdString(), pdx::Table::Options{codePage_},
                           *engineContext_);
    auto* dialog = new QDialog(this);
    dialog->setObjectName("StructureDialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("テーブル「%1」の構造").arg(name));
    auto* text = new QPlainTextEdit(QString::fromStdString(db::tableStructureText(table)), dialog);
    text->setObjectName("structureText");
    text->setReadOnly(true);
    text->setFont(Memo1->font());
    // One tab spans 16 spaces of the editor's font, which is set on the line before because the
    // width is measured with it.
    text->setTabStopDistance(text->fontMetrics().horizontalAdvance(' ') * 16);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(text);
    layout->addWidget(buttons);
    dialog->resize(520, 360);
    dialog->show();
}

void TForm1::rememberFolder() {
    if (!memory_) return;
    memory_->addRecentFolder(DBFileDir);
    // The dialogs get the list as the memory returns it after the addition, so both offer the same
    // folders.
    dialogs_.setRecentFolders(memory_->recentFolders());
}

void TForm1::rememberWindow() {
    if (!memory_) return;
    rememberColumns();
    memory_->setBytes("window/geometry", saveGeometry());
    for (const auto& s : kSplitters) memory_->setBytes(s.key, (this->*s.splitter)->saveState());
    memory_->setText("folders/export", exportFolder_);
    // A failure to store comes back as text and goes to stderr, with no dialog and no exception;
    // an empty text means success.
    const QString failed = memory_->sync();
    if (!failed.isEmpty()) std::fprintf(stderr, "pdxdesk: %s\n", failed.toLocal8Bit().constData());
}

}  // namespace pdx::app
