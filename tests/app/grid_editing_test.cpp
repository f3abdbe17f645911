// Editing in the window's grid with the keys and the mouse, as a user does it: the row the
// user sees highlighted is the row the data set edits, after refused values, Esc, inserts,
// deletes and other programs' changes; the column stays when the row changes; a posted new
// record stays in view; memo keys; and why a table that cannot be changed takes no keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QMimeData>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <set>

#include "engine/paradox/format/header.h"
#include "engine/paradox/table/table.h"
#include "engine/sql/connection.h"
#include "support/validity_file.h"
#include "support/writer_support.h"
#include "widgets/grid_clipboard.h"
#include "widgets/filter_dialog.h"
#include "widgets/grid_model.h"
#include "window_fixture.h"

namespace {

using apptest::WindowTest;
using Button = pdx::widgets::DbNavigator::Button;
using State = pdx::db::DataSetState;
using Lines = std::set<std::string>;

// Public: the situations below drive it.
class GridEditing : public WindowTest {
public:
    GridEditing() {
        form().show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form()));
        form().activateWindow();
    }

    void show(const QString& table) {
        openFolder(sample.path());
        const auto found = form().ListView1->findItems(table, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << table.toStdString();
        QTest::mouseClick(form().ListView1->viewport(), Qt::LeftButton, {},
                          form().ListView1->visualItemRect(found[0]).center());
        grid().setFocus();
    }
    pdx::widgets::DbGrid& grid() { return *form().DBGrid1; }
    pdx::widgets::GridModel& model() { return *grid().gridModel(); }
    pdx::db::DbQuery& query() { return form().ADOQuery1; }

    // Keys go where the user's keys would: into an open cell editor, else to the grid.
    QWidget* keyTarget() {
        if (QWidget* editor = grid().indexWidget(grid().currentIndex())) return editor;
        return &grid();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(keyTarget(), key, mods);
        QApplication::processEvents();
    }
    void typeText(const QString& text) {
        for (QChar ch : text) {
            QTest::sendKeyEvent(QTest::Click, keyTarget(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
            QApplication::processEvents();
        }
    }
    // Moves to a cell with the mouse.
    void clickCell(int row, int column) {
        const QRect r = grid().visualRect(model().index(row, column));
        QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, r.center());
        QApplication::processEvents();
    }
    void navigate(Button b) {
        QTest::mouseClick(form().DBNavigator1->button(b), Qt::LeftButton);
        QApplication::processEvents();
    }
    // Lets the window see its own or another program's write to the table file.
    void settle() {
        form().tableWatch().check();
        QApplication::processEvents();
        QApplication::processEvents();
    }
    void otherProgram(const QString& statement) {
        QProcess pdx;
        pdx.start(PDX_BIN_DIR "/pdx", {"sql", apptest::qpath(sample.path()), statement});
        ASSERT_TRUE(pdx.waitForFinished(20000)) << statement.toStdString();
        ASSERT_EQ(pdx.exitCode(), 0) << pdx.readAllStandardError().toStdString();
    }
    // The records of a table as `pdx dump` writes them, one line each.
    Lines dump(const QString& table) {
        QProcess pdx;
        pdx.start(PDX_BIN_DIR "/pdx", {"dump", apptest::qpath(sample.path()), table});
        EXPECT_TRUE(pdx.waitForFinished(20000));
        EXPECT_EQ(pdx.exitCode(), 0) << pdx.readAllStandardError().toStdString();
        Lines lines;
        for (const QByteArray& line : pdx.readAllStandardOutput().split('\n'))
            if (!line.trimmed().isEmpty()) lines.insert(line.trimmed().toStdString());
        return lines;
    }

    // The grid's current cell, its selection, its row indicator and the data set's current
    // record are one row; returns it.
    int oneCurrentRow() {
        const int row = grid().currentIndex().row();
        EXPECT_EQ(row, int(query().currentRow()));
        std::set<int> selected;
        for (const QModelIndex& i : grid().selectionModel()->selectedIndexes()) selected.insert(i.row());
        EXPECT_EQ(selected, std::set<int>{row}) << "the highlighted rows";
        std::set<int> marked;
        for (int r = 0; r < model().rowCount(); ++r)
            if (!model().headerData(r, Qt::Vertical).toString().isEmpty()) marked.insert(r);
        EXPECT_EQ(marked, std::set<int>{row}) << "the row indicator";
        return row;
    }
    QString shown(int row, int column) { return model().data(model().index(row, column)).toString(); }
    void confirmNext(bool answer) { dialogs_.confirmAnswers = {answer}; }
    int errorCount() const { return int(dialogs_.errors.size()); }
    QString lastError() const { return dialogs_.errors.empty() ? QString() : dialogs_.errors.back().text; }

    dbtest::SampleFolder sample;  // Items: 3 rows; Keyed: 2 (10 ten, 20 twenty); Empty: none
};

// ---------------------------------------------------------------------------------------
// One current record

struct Situation {
    const char* name;
    // Brings the grid on Keyed into the situation, with the keys and the mouse.
    std::function<void(GridEditing&)> make;
};

void PrintTo(const Situation& s, std::ostream* out) {
    *out << s.name;
}

class OneCurrentRecord : public GridEditing, public ::testing::WithParamInterface<Situation> {};

void goTo(GridEditing& t, int row, int column) {
    t.clickCell(row, column);
}

// Types a value into Code of the row "twenty" that the engine refuses, and leaves the row
// with `leave`; the refusal is shown once.
std::function<void(GridEditing&)> refused(const char* code, const char* label,
                                               std::function<void(GridEditing&)> leave,
                                               std::function<void(GridEditing&)> after = {}) {
    return [=](GridEditing& t) {
        goTo(t, 1, 0);
        if (code) {
            t.typeText(code);
            t.press(Qt::Key_Tab);
        }
        if (label) {
            goTo(t, 1, 1);
            t.typeText(label);
        }
        const int before = t.errorCount();
        leave(t);
        EXPECT_EQ(t.errorCount(), before + 1) << "the refusal is shown";
        EXPECT_NE(t.query().state(), State::Browse);
        if (after) after(t);
    };
}

void down(GridEditing& t) {
    t.press(Qt::Key_Down);
}
void up(GridEditing& t) {
    t.press(Qt::Key_Up);
}
void clickFirstRow(GridEditing& t) {
    t.clickCell(0, 1);
}
void postButton(GridEditing& t) {
    t.navigate(Button::Post);
}
void escEsc(GridEditing& t) {
    t.press(Qt::Key_Escape);
    t.press(Qt::Key_Escape);
    EXPECT_EQ(t.query().state(), State::Browse);
}
// The refused value typed again as one the engine takes.
void correctCode(GridEditing& t) {
    goTo(t, 1, 0);
    t.typeText("30");
    t.press(Qt::Key_Return);
}

const Situation kSituations[] = {
    {"OutOfRangeByDown", refused("99999999999", nullptr, down, escEsc)},
    {"NotANumberByUp", refused("abc", nullptr, up, escEsc)},
    {"TooLongByAClick", refused(nullptr, "elevenchars", clickFirstRow, escEsc)},
    {"TooLongByPost", refused(nullptr, "elevenchars", postButton, escEsc)},
    {"AboveTheTablesRuleByDown", refused("5000", nullptr, down, escEsc)},
    {"KeyViolationThenCorrected", refused("10", nullptr, down, correctCode)},
    {"AClickOnARefusedRowThenCorrected", refused("abc", nullptr, clickFirstRow, correctCode)},
    {"ChangedByAnotherProgram",
     [](GridEditing& t) {
         goTo(t, 1, 1);
         t.typeText("二十");
         t.otherProgram("update Keyed set Label = 'other' where Code = 20");
         t.press(Qt::Key_Up);
         EXPECT_EQ(t.errorCount(), 1);
         escEsc(t);
         t.settle();
     }},
    {"InsertMovedByItsKey",
     [](GridEditing& t) {
         goTo(t, 1, 1);
         t.press(Qt::Key_Insert);
         t.typeText("30");
         t.press(Qt::Key_Tab);
         t.typeText("thirty");
         t.press(Qt::Key_Return);
         t.navigate(Button::Post);  // the key puts it last
         EXPECT_EQ(t.errorCount(), 0);
         t.settle();
     }},
    {"InsertCancelledWithEsc",
     [](GridEditing& t) {
         goTo(t, 1, 1);
         t.press(Qt::Key_Insert);
         t.typeText("15");
         t.press(Qt::Key_Return);
         escEsc(t);
     }},
    {"AnotherProgramsInsertUnderTheGrid",
     [](GridEditing& t) {
         goTo(t, 1, 1);
         t.otherProgram("insert into Keyed values (5, 'five')");
         t.settle();
     }},
    {"ADelete",
     [](GridEditing& t) {
         goTo(t, 0, 1);
         t.confirmNext(true);
         t.press(Qt::Key_Delete, Qt::ControlModifier);
         t.settle();
     }},
};

TEST_P(OneCurrentRecord, TypingReachesTheHighlightedRecordOnly) {
    // A validity check: Code at most 1000.
    const std::vector<pdx::Field> fields = pdx::Table(sample.table("Keyed")).header().schema.fields;
    pdxtest::ValidityEntry rule{0};
    rule.maximum = pdxtest::encodedField(fields[0], int64_t(1000));
    std::ofstream(sample.path() / "Keyed.VAL", std::ios::binary) << pdxtest::validityFile(fields, {rule});
    show("Keyed");
    GetParam().make(*this);
    settle();
    const int row = oneCurrentRow();
    ASSERT_GE(row, 0);
    const QString code = shown(row, 0);
    const Lines before = dump("Keyed");

    // The user types into Label of the row they see and posts it.
    clickCell(row, 1);
    ASSERT_EQ(oneCurrentRow(), row);
    const int errors = errorCount();
    typeText("typed");
    press(Qt::Key_Return);
    navigate(Button::Post);
    EXPECT_EQ(errorCount(), errors) << lastError().toStdString();
    EXPECT_EQ(query().state(), State::Browse);

    const Lines after = dump("Keyed");
    Lines gone, came;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::inserter(gone, gone.end()));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(came, came.end()));
    ASSERT_EQ(gone.size(), 1u);
    ASSERT_EQ(came.size(), 1u);
    EXPECT_EQ(*came.begin(), code.toStdString() + ",typed") << "the record whose Code is " << code.toStdString();
    EXPECT_EQ(oneCurrentRow(), row);
}

INSTANTIATE_TEST_SUITE_P(Window, OneCurrentRecord, ::testing::ValuesIn(kSituations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// The column stays

// A table of `rows` records: Code Long key (10, 20, ...), Label Alpha, Note Alpha; with an
// autoincrement Id first when `counter`.
void makeLong(const std::filesystem::path& db, int rows, bool counter) {
    using pdx::FieldType;
    std::vector<pdx::Field> fields;
    if (counter) fields.push_back({"Id", FieldType::AutoIncrement, 0});
    for (pdx::Field f : {pdx::Field{"Code", FieldType::Long, 0}, pdx::Field{"Label", FieldType::Alpha, 10},
                         pdx::Field{"Note", FieldType::Alpha, 10}})
        fields.push_back(f);
    std::vector<std::vector<pdx::Value>> records;
    for (int r = 0; r < rows; ++r) {
        std::vector<pdx::Value> v{int64_t(10 * (r + 1)), std::string("r") + std::to_string(r), std::string("n")};
        if (counter) v.insert(v.begin(), int64_t(r + 1));
        records.push_back(v);
    }
    dbtest::makeTable(db, fields, counter ? 0 : 1, records);
}

TEST_F(GridEditing, MovingAfterAPostKeepsTheColumn) {
    makeLong(sample.table("Long"), 60, false);
    show("Long");
    clickCell(1, 2);
    const struct {
        const char* name;
        std::function<void()> move;
    } moves[] = {
        {"Down", [&] { press(Qt::Key_Down); }},
        {"Up", [&] { press(Qt::Key_Up); }},
        {"PgDn", [&] { press(Qt::Key_PageDown); }},
        {"PgUp", [&] { press(Qt::Key_PageUp); }},
        {"Next", [&] { navigate(Button::Next); }},
        {"Prior", [&] { navigate(Button::Prior); }},
        {"Last", [&] { navigate(Button::Last); }},
        {"First", [&] { navigate(Button::First); }},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.name);
        const int row = oneCurrentRow();
        typeText(QString("n%1").arg(row));
        press(Qt::Key_Return);
        m.move();  // posts the row
        settle();  // and the window sees its own write
        EXPECT_EQ(query().state(), State::Browse);
        EXPECT_NE(oneCurrentRow(), row);
        EXPECT_EQ(grid().currentIndex().column(), 2);
    }
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
}

TEST_F(GridEditing, ANewRowStartsInItsFirstTypeableColumn) {
    makeLong(sample.table("Counted"), 3, true);
    show("Counted");
    clickCell(1, 2);
    press(Qt::Key_Insert);
    EXPECT_EQ(query().state(), State::Insert);
    EXPECT_EQ(grid().currentIndex().column(), 1);  // Id is counted by the table
    press(Qt::Key_Escape);
    clickCell(2, 3);
    press(Qt::Key_Down);  // a new row at the end
    EXPECT_EQ(query().state(), State::Insert);
    EXPECT_EQ(oneCurrentRow(), 3);
    EXPECT_EQ(grid().currentIndex().column(), 1);
    typeText("40");
    press(Qt::Key_Tab);
    typeText("forty");
    press(Qt::Key_Return);
    navigate(Button::Post);
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
    EXPECT_TRUE(dump("Counted").count("4,40,forty,")) << "the new record";
}

// ---------------------------------------------------------------------------------------
// A posted new record stays in view, and panel 1 counts it

TEST_F(GridEditing, APostedNewRecordIsScrolledToAndCounted) {
    makeLong(sample.table("Long"), 200, false);
    show("Long");
    ASSERT_EQ(panel(1), "   レコード数 : 200");
    clickCell(0, 2);
    press(Qt::Key_Insert);
    typeText("5000");  // its key puts it last
    press(Qt::Key_Tab);
    typeText("last");
    press(Qt::Key_Return);
    EXPECT_EQ(panel(1), "   レコード数 : 200");  // not yet a record
    navigate(Button::Post);
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
    EXPECT_EQ(panel(1), "   レコード数 : 201");
    const auto check = [&] {
        const int row = oneCurrentRow();
        EXPECT_EQ(row, 200);
        EXPECT_EQ(shown(row, 1), "last");
        EXPECT_TRUE(grid().viewport()->rect().contains(grid().visualRect(grid().currentIndex())))
            << "the new record is in view";
    };
    check();
    settle();  // the window reads its own write again
    check();
    EXPECT_EQ(panel(1), "   レコード数 : 201");

    confirmNext(true);
    press(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(panel(1), "   レコード数 : 200");
    settle();
    EXPECT_EQ(panel(1), "   レコード数 : 200");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Memo keys

class MemoKeys : public GridEditing {
protected:
    MemoKeys() {
        dbtest::makeTable(sample.table("Notes"),
                          {{"Id", pdx::FieldType::Long, 0},
                           {"Note", pdx::FieldType::Memo, 11},
                           {"Tail", pdx::FieldType::Alpha, 10}},
                          1, {{int64_t(1), std::string("old"), std::string("t")}});
        show("Notes");
    }
    QPlainTextEdit* memoEditor() { return qobject_cast<QPlainTextEdit*>(grid().indexWidget(model().index(0, 1))); }
    // The memo of record 1 as the file holds it.
    std::string storedNote() {
        pdx::sql::Connection connection(sample.path());
        auto rows = connection.run("select Note from Notes").rows;
        return pdx::db::displayText(rows->value(0, 0));
    }
};

TEST_F(MemoKeys, ReturnIsANewLineTabEndsTheEditAndMovesOn) {
    clickCell(0, 1);
    typeText("一行目");  // the first key opens the editor
    ASSERT_NE(memoEditor(), nullptr);
    press(Qt::Key_Return);
    typeText("二行目");
    ASSERT_NE(memoEditor(), nullptr) << "Return stays in the editor";
    press(Qt::Key_Tab);
    EXPECT_EQ(memoEditor(), nullptr);
    EXPECT_EQ(grid().currentIndex().column(), 2);
    EXPECT_EQ(shown(0, 1), "一行目" + pdx::widgets::GridModel::kMoreLinesMark);
    EXPECT_EQ(model().data(model().index(0, 1), Qt::ToolTipRole).toString(), "一行目\n二行目");
    EXPECT_EQ(query().state(), State::Edit);
    navigate(Button::Post);
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
    EXPECT_EQ(storedNote(), "一行目\n二行目");

    // Shift+Tab from the next column goes back; F2 opens the memo with its lines.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(grid().currentIndex().column(), 1);
    press(Qt::Key_F2);
    ASSERT_NE(memoEditor(), nullptr);
    EXPECT_EQ(memoEditor()->toPlainText(), "一行目\n二行目");
    memoEditor()->moveCursor(QTextCursor::End);
    press(Qt::Key_Return);
    typeText("三行目");
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(memoEditor(), nullptr);
    EXPECT_EQ(grid().currentIndex().column(), 0);
    navigate(Button::Post);
    EXPECT_EQ(storedNote(), "一行目\n二行目\n三行目");
}

TEST_F(MemoKeys, CtrlReturnKeepsTheTextEscDropsIt) {
    clickCell(0, 1);
    press(Qt::Key_F2);
    ASSERT_NE(memoEditor(), nullptr);
    memoEditor()->selectAll();
    typeText("kept");
    press(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(memoEditor(), nullptr);
    EXPECT_EQ(grid().currentIndex().column(), 1);
    EXPECT_EQ(shown(0, 1), "kept");
    EXPECT_EQ(query().state(), State::Edit);

    press(Qt::Key_F2);
    ASSERT_NE(memoEditor(), nullptr);
    memoEditor()->selectAll();
    typeText("dropped");
    press(Qt::Key_Return);
    typeText("too");
    press(Qt::Key_Escape);
    EXPECT_EQ(memoEditor(), nullptr);
    EXPECT_EQ(shown(0, 1), "kept");
    navigate(Button::Post);
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
    EXPECT_EQ(storedNote(), "kept");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Why a table takes no typing

struct ReadOnlyCause {
    const char* name;
    const char* table;
    std::function<void(const dbtest::SampleFolder&)> make;  // done before the folder opens
    int codePage;                                          // chosen from the menu; 0 none
    const char* words;                                     // part of the reason
};

void PrintTo(const ReadOnlyCause& c, std::ostream* out) {
    *out << c.name;
}

void makeNotes(const dbtest::SampleFolder& folder) {
    dbtest::makeTable(folder.table("Notes"), {{"Id", pdx::FieldType::Long, 0}, {"Note", pdx::FieldType::Memo, 11}},
                      1, {{int64_t(1), std::string(300, 'n')}});
}

class WhyReadOnly : public GridEditing, public ::testing::WithParamInterface<ReadOnlyCause> {};

TEST_P(WhyReadOnly, TypingSaysWhyOnceInTheNoticesAndTheTooltip) {
    const ReadOnlyCause& c = GetParam();
    c.make(sample);
    openFolder(sample.path());
    if (c.codePage)
        for (QAction* a : form().menuCodePage->actions())
            if (a->data().toInt() == c.codePage) a->trigger();
    show(c.table);
    ASSERT_FALSE(query().canModify());
    const auto before = pdxtest::snapshotFolder(sample.path());
    QLabel* notices = form().statusPanel(2);

    clickCell(0, 0);
    typeText("x");
    EXPECT_EQ(grid().indexWidget(grid().currentIndex()), nullptr);
    EXPECT_TRUE(notices->isVisibleTo(&form()));
    EXPECT_TRUE(notices->text().contains(c.words)) << notices->text().toStdString();
    const QString tip = model().data(grid().currentIndex(), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(c.words)) << tip.toStdString();
    EXPECT_EQ(oneCurrentRow(), 0) << "typing moves nowhere";

    // Once: more keys, F2 and an input method's text say nothing more.
    typeText("yz");
    press(Qt::Key_F2);
    QInputMethodEvent composed;
    composed.setCommitString("日本");
    QApplication::sendEvent(&grid(), &composed);
    EXPECT_EQ(notices->toolTip().count(c.words), 1) << notices->toolTip().toStdString();
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
    EXPECT_EQ(query().state(), State::Browse);
    EXPECT_TRUE(pdxtest::changedFiles(before, pdxtest::snapshotFolder(sample.path())).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Window, WhyReadOnly,
    ::testing::Values(
        ReadOnlyCause{"MemoFileMissing", "Notes",
                      [](const dbtest::SampleFolder& f) {
                          makeNotes(f);
                          std::filesystem::remove(f.path() / "Notes.MB");
                      },
                      0, "（.MB）がありません"},
        ReadOnlyCause{"ReadInAnotherCodePage", "Keyed", [](const dbtest::SampleFolder&) {}, 1251,
                      "コードページ 1251 を指定して読んでいる"},
        ReadOnlyCause{"TwoRuleFiles", "Keyed",
                      [](const dbtest::SampleFolder& f) {
                          std::ofstream(f.path() / "Keyed.VAL") << "x";
                          std::ofstream(f.path() / "Keyed.val") << "x";
                      },
                      0, "入力規則のファイルが複数"},
        ReadOnlyCause{"WriteProtectMark", "Keyed",
                      [](const dbtest::SampleFolder& f) {
                          std::fstream file(f.table("Keyed"), std::ios::binary | std::ios::in | std::ios::out);
                          file.seekp(pdx::hdr::WriteProtected);
                          file.put('\x01');
                      },
                      0, "書き込み禁止"}),
    [](const auto& info) { return std::string(info.param.name); });

// A lock file of the original platform is another program at work, not a table that cannot be
// changed: the typing goes into the row, the post says which file is in the way and keeps the
// row, and once the file is gone the same post goes through.
TEST_F(GridEditing, ALockFileOfTheOriginalPlatformRefusesThePostAndKeepsTheRow) {
    const auto lock = sample.path() / "PDOXUSRS.LCK";
    std::ofstream(lock) << "x";
    show("Keyed");
    clickCell(1, 1);
    typeText("locked");
    press(Qt::Key_Return);
    navigate(Button::Post);
    ASSERT_EQ(errorCount(), 1);
    EXPECT_TRUE(lastError().contains("PDOXUSRS.LCK")) << lastError().toStdString();
    EXPECT_EQ(query().state(), State::Edit);
    EXPECT_EQ(shown(1, 1), "locked");
    EXPECT_EQ(oneCurrentRow(), 1);
    EXPECT_TRUE(dump("Keyed").count("20,twenty"));

    std::filesystem::remove(lock);
    navigate(Button::Post);
    EXPECT_EQ(errorCount(), 1) << lastError().toStdString();
    EXPECT_TRUE(dump("Keyed").count("20,locked"));
}

// Text the table's code page does not decode: the cell says so and where to choose another,
// not that the file is damaged; typing into it says the same.
TEST_F(GridEditing, UndecodableTextPointsToTheCodePageChoice) {
    pdx::CreateOptions options;
    options.codePage = 1251;
    pdx::createTable(sample.table("Cyr"), {{"Id", pdx::FieldType::Long, 0}, {"Name", pdx::FieldType::Alpha, 10}},
                     options);
    {
        pdx::TableWriter w(sample.table("Cyr"));
        w.insert({int64_t(1), std::string("юя")});  // FE FF: no Shift_JIS
        w.commit();
    }
    pdxtest::patchLe16(sample.table("Cyr"), pdx::hdr::CodePage, 932);  // declares what the text is not
    show("Cyr");
    const QString tip = model().data(model().index(0, 1), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("「文字コードを指定して開き直す」")) << tip.toStdString();
    EXPECT_FALSE(tip.contains("壊れています")) << tip.toStdString();
    clickCell(0, 1);
    typeText("x");
    EXPECT_TRUE(form().statusPanel(2)->text().contains("「文字コードを指定して開き直す」"));
    EXPECT_EQ(query().state(), State::Browse);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Sorting by a heading, and copying

class GridTools : public GridEditing {
protected:
    GridTools() {
        dbtest::makeTable(sample.table("Names"), {{"Code", pdx::FieldType::Long, 0}, {"Label", pdx::FieldType::Alpha, 10}},
                          1,
                          {{int64_t(10), std::string("b")},
                           {int64_t(20), std::string("c")},
                           {int64_t(30), std::string("a")}});
        show("Names");
    }
    void clickHeading(int column) {
        QHeaderView* heading = grid().horizontalHeader();
        const int x = heading->sectionViewportPosition(column) + heading->sectionSize(column) / 2;
        QTest::mouseClick(heading->viewport(), Qt::LeftButton, {}, {x, heading->height() / 2});
        QApplication::processEvents();
    }
    QStringList column(int c) {
        QStringList out;
        for (int r = 0; r < model().rowCount(); ++r) out << shown(r, c);
        return out;
    }
    // The mark the heading shows: the column and its order, or -1 with none shown.
    std::pair<int, Qt::SortOrder> mark() {
        QHeaderView* heading = grid().horizontalHeader();
        if (!heading->isSortIndicatorShown()) return {-1, Qt::AscendingOrder};
        return {heading->sortIndicatorSection(), heading->sortIndicatorOrder()};
    }
    QString currentCode() { return shown(oneCurrentRow(), 0); }
};

TEST_F(GridTools, AHeadingSortsOneWayTheOtherAndBackKeepingTheCurrentRecord) {
    clickCell(1, 1);  // 20, c
    const struct {
        QStringList labels;
        std::pair<int, Qt::SortOrder> mark;
    } turns[] = {
        {{"a", "b", "c"}, {1, Qt::AscendingOrder}},
        {{"c", "b", "a"}, {1, Qt::DescendingOrder}},
        {{"b", "c", "a"}, {-1, Qt::AscendingOrder}},
    };
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.labels.join(",").toStdString());
        clickHeading(1);
        EXPECT_EQ(column(1), turn.labels);
        EXPECT_EQ(mark(), turn.mark);
        EXPECT_EQ(currentCode(), "20") << "the current record stays current";
        EXPECT_EQ(panel(1), "   レコード数 : 3");
    }
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
}

TEST_F(GridTools, ASortedTableStaysEditableAndATypedRowIsPostedFirst) {
    clickCell(0, 1);  // 10, b
    typeText("z");    // typed, not yet posted
    clickHeading(1);
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
    EXPECT_EQ(query().state(), State::Browse);
    EXPECT_EQ(column(1), (QStringList{"a", "c", "z"}));
    EXPECT_EQ(currentCode(), "10");
    EXPECT_EQ(dump("Names"), (Lines{"10,z", "20,c", "30,a", "Code,Label"}));

    // Typed into the sorted rows: the record shown is the one written, and it moves to its place.
    clickCell(0, 1);  // 30, a
    typeText("y");
    navigate(Button::Post);
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
    EXPECT_EQ(dump("Names"), (Lines{"10,z", "20,c", "30,y", "Code,Label"}));
    EXPECT_EQ(column(1), (QStringList{"c", "y", "z"}));
    EXPECT_EQ(currentCode(), "30");
    EXPECT_EQ(mark(), (std::pair{1, Qt::AscendingOrder}));
}

TEST_F(GridTools, ARefusedPostLeavesTheOrderAndTheTypedRow) {
    clickCell(1, 0);
    typeText("10");  // the key of another record
    press(Qt::Key_Return);
    clickHeading(1);
    EXPECT_EQ(errorCount(), 1);
    EXPECT_EQ(query().state(), State::Edit);
    EXPECT_EQ(shown(1, 0), "10") << "what was typed stays";
    EXPECT_EQ(mark().first, -1);
    EXPECT_EQ(column(1), (QStringList{"b", "c", "a"}));
    press(Qt::Key_Escape);
    press(Qt::Key_Escape);
    EXPECT_EQ(dump("Names"), (Lines{"10,b", "20,c", "30,a", "Code,Label"}));
}

// By the key's first field the table's own order serves, backwards too, and stays editable:
// a changed and a new record land where the key puts them among the rows shown backwards.
TEST_F(GridTools, TheKeyBackwardsIsEditableAndNewRecordsLandInItsOrder) {
    clickCell(1, 1);  // 20, c
    clickHeading(0);
    EXPECT_EQ(column(0), (QStringList{"10", "20", "30"}));
    EXPECT_EQ(mark(), (std::pair{0, Qt::AscendingOrder}));
    clickHeading(0);
    EXPECT_EQ(column(0), (QStringList{"30", "20", "10"}));
    EXPECT_EQ(mark(), (std::pair{0, Qt::DescendingOrder}));
    EXPECT_EQ(currentCode(), "20");

    typeText("q");
    press(Qt::Key_Insert);  // posts the row, then a new one
    typeText("25");
    press(Qt::Key_Tab);
    typeText("new");
    press(Qt::Key_Return);
    navigate(Button::Post);
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
    EXPECT_EQ(dump("Names"), (Lines{"10,b", "20,q", "25,new", "30,a", "Code,Label"}));
    EXPECT_EQ(column(0), (QStringList{"30", "25", "20", "10"}));
    EXPECT_EQ(column(1), (QStringList{"a", "new", "q", "b"}));
    EXPECT_EQ(currentCode(), "25");
    clickHeading(0);
    EXPECT_EQ(column(0), (QStringList{"10", "20", "25", "30"}));
    EXPECT_EQ(currentCode(), "25");
}

TEST_F(GridTools, CopiesTheCellAndTheRowWithItsHeadingForASpreadsheet) {
    clickCell(1, 1);
    QAction* copyRow = grid().findChild<QAction*>("actionCopyRow");
    ASSERT_NE(copyRow, nullptr);
    EXPECT_TRUE(grid().actions().contains(copyRow)) << "in the grid's context menu";
    EXPECT_EQ(grid().contextMenuPolicy(), Qt::ActionsContextMenu);
    press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), "Code\tLabel\r\n20\tc\r\n");
    EXPECT_TRUE(copied->html().contains("<th>Code</th><th>Label</th>")) << copied->html().toStdString();
    EXPECT_TRUE(copied->html().contains("<td>20</td><td>c</td>")) << copied->html().toStdString();

    // Typed text is copied as shown; a quote in it is quoted as a spreadsheet reads it.
    typeText("x\"y");
    press(Qt::Key_Return);
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "\"x\"\"y\"");
    press(Qt::Key_Escape);
}

// A range chosen with Shift and the mouse or the arrows is copied with its heading line; the
// current cell stays the data set's and typing still edits it.
TEST_F(GridTools, ARangeIsCopiedWithItsHeadingAndTheCurrentCellStillEdits) {
    clickCell(0, 0);
    QTest::mouseClick(grid().viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      grid().visualRect(model().index(1, 1)).center());
    QApplication::processEvents();
    EXPECT_EQ(grid().currentIndex(), model().index(1, 1));
    EXPECT_EQ(query().currentRow(), 1) << "the record indicator follows the clicked cell";
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "Code\tLabel\r\n10\tb\r\n20\tc\r\n");
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->html().contains("<td>20</td><td>c</td>"));

    press(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(query().currentRow(), 2);
    EXPECT_EQ(grid().selectionModel()->selectedIndexes().size(), 6);
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "Code\tLabel\r\n10\tb\r\n20\tc\r\n30\ta\r\n");

    typeText("q");
    press(Qt::Key_Return);
    EXPECT_EQ(query().state(), State::Edit);
    EXPECT_EQ(shown(2, 1), "q") << "typed into the current cell";
    navigate(Button::Post);
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
    EXPECT_EQ(dump("Names"), (Lines{"10,b", "20,c", "30,q", "Code,Label"}));

    // A plain click chooses one cell again, and Ctrl+C copies it alone.
    clickCell(1, 1);
    EXPECT_EQ(oneCurrentRow(), 1);
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "c");
}

TEST_F(GridTools, CtrlASelectsEveryRowForCopyKeepingTheCurrentRecord) {
    clickCell(1, 1);
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(query().currentRow(), 1);
    EXPECT_EQ(grid().currentIndex(), model().index(1, 1));
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "Code\tLabel\r\n10\tb\r\n20\tc\r\n30\ta\r\n");
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
}

// As spreadsheets write and read cells: what holds a tab, a line break or a quote is quoted.
TEST(GridClipboardText, CellsComeBackAsTheyWentOut) {
    const QList<QStringList> rows = {{"a", "tab\there", "two\r\nlines"}, {"say \"hi\"", "", "\"x"}, {"last"}};
    QStringList lines;
    for (const QStringList& row : rows) {
        QStringList cells;
        for (const QString& cell : row) cells << pdx::widgets::tabSeparatedCell(cell);
        lines << cells.join('\t');
    }
    EXPECT_EQ(pdx::widgets::parseTabSeparated(lines.join("\r\n") + "\r\n"), rows);
    EXPECT_EQ(pdx::widgets::parseTabSeparated(lines.join("\n")), rows) << "LF alone, no last line break";
    EXPECT_EQ(pdx::widgets::parseTabSeparated("x\t\n\ty"), (QList<QStringList>{{"x", ""}, {"", "y"}}));
}

class GridPaste : public GridTools {
protected:
    void paste(const QString& text) {
        QApplication::clipboard()->setText(text);
        press(Qt::Key_V, Qt::ControlModifier);
    }
};

// Each row goes through the post as typing does: the first refused row stops the paste, is
// named with the engine's reason, and nothing after it is written.
TEST_F(GridPaste, ARefusedRowStopsThePasteKeepingTheRowsBefore) {
    clickCell(0, 0);
    paste("11\tp\r\n30\tq\r\n12\tr\r\n");  // 30 is another record's key
    ASSERT_EQ(errorCount(), 1);
    EXPECT_TRUE(lastError().contains("貼り付けの 2 行目で止めました")) << lastError().toStdString();
    EXPECT_TRUE(lastError().contains("それより前の 1 行は書き込みました")) << lastError().toStdString();
    EXPECT_TRUE(lastError().contains("Code = 30")) << "the engine's reason: " << lastError().toStdString();
    EXPECT_EQ(query().state(), State::Browse);
    EXPECT_EQ(dump("Names"), (Lines{"11,p", "20,c", "30,a", "Code,Label"}));
    EXPECT_EQ(column(1), (QStringList{"p", "c", "a"}));
}

// A heading line that names the columns is skipped; rows past the end are added, and a key
// that puts a written row elsewhere does not make the paste write over it.
TEST_F(GridPaste, AHeadingLineIsSkippedAndRowsPastTheEndAreAdded) {
    clickCell(1, 0);  // 20, c
    paste("Code\tLabel\r\n5\tfirst\r\n31\tsecond\r\n40\tnew\r\n");
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
    EXPECT_EQ(query().state(), State::Browse);
    EXPECT_EQ(dump("Names"), (Lines{"5,first", "10,b", "31,second", "40,new", "Code,Label"}));

    // One column, from the current one.
    clickCell(0, 1);
    paste("label\nzz\n");
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
    EXPECT_EQ(dump("Names"), (Lines{"5,zz", "10,b", "31,second", "40,new", "Code,Label"}));
}

// A row being typed is posted first; on a new row the pasted rows are added.
TEST_F(GridPaste, ATypedRowIsPostedFirstAndANewRowAddsThem) {
    clickCell(2, 1);
    typeText("typed");
    press(Qt::Key_Return);
    press(Qt::Key_Down);  // posts the row and starts a new one
    ASSERT_EQ(query().state(), State::Insert);
    paste("Code\tLabel\r\n50\tfifty\r\n");
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
    EXPECT_EQ(dump("Names"), (Lines{"10,b", "20,c", "30,typed", "50,fifty", "Code,Label"}));
}

TEST_F(GridPaste, TooManyColumnsWriteNothing) {
    clickCell(0, 1);
    paste("x\ty\r\n");
    ASSERT_EQ(errorCount(), 1);
    EXPECT_TRUE(lastError().contains("何も書き込んでいません")) << lastError().toStdString();
    EXPECT_EQ(dump("Names"), (Lines{"10,b", "20,c", "30,a", "Code,Label"}));
}

// Ctrl+A on a table of many rows selects them all without reading them; copying more rows
// than a copy holds says so and leaves the clipboard as it was, after the window moved too.
TEST_F(GridEditing, CopyingMoreRowsThanACopyHoldsIsRefused) {
    const int rowCount = int(pdx::widgets::kMostCopiedRows) + 5000;
    std::vector<std::vector<pdx::Value>> rows;
    rows.reserve(size_t(rowCount));
    for (int i = 0; i < rowCount; ++i) rows.push_back({int64_t(i), std::string("r") + std::to_string(i)});
    dbtest::makeTable(sample.table("Many"), {{"Id", pdx::FieldType::Long, 0}, {"Name", pdx::FieldType::Alpha, 10}},
                      1, rows);
    show("Many");
    clickCell(1, 1);
    QApplication::clipboard()->setText("before");
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(query().currentRow(), 1);
    press(Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(errorCount(), 1);
    EXPECT_TRUE(lastError().contains("一度にコピーできるのは 100000 行まで")) << lastError().toStdString();
    EXPECT_EQ(QApplication::clipboard()->text(), "before");

    navigate(Button::Last);  // the window moves to the end
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(errorCount(), 2) << "every row is still selected";
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

TEST_F(GridEditing, PasteIntoATableThatCannotBeChangedSaysWhy) {
    {
        std::fstream file(sample.table("Keyed"), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(pdx::hdr::WriteProtected);
        file.put('\x01');
    }
    show("Keyed");
    ASSERT_FALSE(query().canModify());
    const auto before = pdxtest::snapshotFolder(sample.path());
    clickCell(0, 0);
    QApplication::clipboard()->setText("30\tthirty\r\n");
    press(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(errorCount(), 1);
    EXPECT_TRUE(lastError().contains("書き込み禁止")) << lastError().toStdString();
    EXPECT_TRUE(pdxtest::changedFiles(before, pdxtest::snapshotFolder(sample.path())).empty());
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Finding and filtering

class GridFinding : public GridEditing {
protected:
    GridFinding() {
        using pdx::FieldType;
        dbtest::makeTable(sample.table("People"),
                          {{"Code", FieldType::Long, 0}, {"Name", FieldType::Alpha, 20}, {"Born", FieldType::Date, 0}}, 1,
                          {{int64_t(1), std::string("ＡＢＣ商事"), dbtest::date(2000, 1, 2)},
                           {int64_t(2), std::string("ｶﾀｶﾅ商店"), dbtest::date(2010, 5, 6)},
                           {int64_t(3), std::string("abc shop"), dbtest::date(2020, 12, 31)},
                           {int64_t(4), std::string("カタカナ本舗"), dbtest::date(1999, 3, 4)}});
        show("People");
    }
    void backToGrid() {
        form().activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form()));
        grid().setFocus();
    }
    QLineEdit* findText() { return grid().findChild<QLineEdit*>("findText"); }
    // Opens the find bar with Ctrl+F and types `text` into it.
    void startFind(const QString& text, bool allColumns = false) {
        backToGrid();
        press(Qt::Key_F, Qt::ControlModifier);
        ASSERT_NE(findText(), nullptr);
        ASSERT_TRUE(findText()->isVisible());
        findText()->setText(text);
        grid().findChild<QComboBox*>("findScope")->setCurrentIndex(allColumns ? 1 : 0);
    }
    QString currentCode() { return shown(oneCurrentRow(), 0); }
    QStringList codes() {
        QStringList out;
        for (int r = 0; r < model().rowCount(); ++r) out << shown(r, 0);
        return out;
    }
    // The open 絞り込み dialog, if one is open.
    pdx::widgets::FilterDialog* filterDialog() {
        for (auto* d : grid().findChildren<pdx::widgets::FilterDialog*>())
            if (d->isVisible()) return d;
        return nullptr;
    }
    // Fills in 絞り込み as a user would and presses its OK button.
    void filter(int column, const char* op, const QString& value, const QString& upTo = {}) {
        if (keyTarget() == &grid()) backToGrid();
        press(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        pdx::widgets::FilterDialog* dialog = filterDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QComboBox*>("filterColumn")->setCurrentIndex(column);
        dialog->findChild<QComboBox*>("filterOperator")->setCurrentText(QString::fromUtf8(op));
        dialog->findChild<QLineEdit*>("filterValue")->setText(value);
        dialog->findChild<QLineEdit*>("filterUpTo")->setText(upTo);
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QApplication::processEvents();
    }
    void clearFilter() {
        backToGrid();
        press(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    }
};

TEST_F(GridFinding, FindsNextAndPreviousWhateverTheCaseAndWidth) {
    clickCell(0, 1);
    startFind("abc");  // ＡＢＣ商事 and abc shop
    QTest::keyClick(findText(), Qt::Key_Return);
    EXPECT_EQ(currentCode(), "3");
    EXPECT_EQ(grid().currentIndex().column(), 1);
    QTest::keyClick(findText(), Qt::Key_Return);
    EXPECT_EQ(currentCode(), "1") << "wraps round to the first";
    backToGrid();
    press(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(currentCode(), "3") << "previous, wrapping round backwards";

    findText()->setText("カタカナ");  // half-width ｶﾀｶﾅ too
    press(Qt::Key_F3);
    EXPECT_EQ(currentCode(), "4");
    press(Qt::Key_F3);
    EXPECT_EQ(currentCode(), "2");
    findText()->setText("ＳＨＯＰ");  // full-width capitals find half-width small letters
    press(Qt::Key_F3);
    EXPECT_EQ(currentCode(), "3");
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
}

TEST_F(GridFinding, FindsInTheCurrentColumnOrInAll) {
    clickCell(0, 1);
    startFind("2010/05");
    QTest::keyClick(findText(), Qt::Key_Return);
    EXPECT_EQ(currentCode(), "1") << "the names hold no date";
    EXPECT_EQ(panel(2), "「2010/05」は見つかりませんでした。");
    startFind("2010/05", true);
    QTest::keyClick(findText(), Qt::Key_Return);
    EXPECT_EQ(currentCode(), "2");
    EXPECT_EQ(grid().currentIndex().column(), 2) << "the cell that holds it";
}

TEST_F(GridFinding, NoMatchIsSaidAndTheCurrentRecordStays) {
    clickCell(2, 1);
    startFind("存在しない");
    QTest::keyClick(findText(), Qt::Key_Return);
    EXPECT_EQ(currentCode(), "3");
    EXPECT_EQ(panel(2), "「存在しない」は見つかりませんでした。");
    EXPECT_EQ(grid().findChild<QLabel*>("findMessage")->text(), "「存在しない」は見つかりませんでした。");
    EXPECT_EQ(errorCount(), 0);
}

TEST_F(GridFinding, FiltersByEachOperatorAndClearsBack) {
    const struct {
        int column;
        const char* op;
        QString value, upTo;
        QStringList codes;
    } cases[] = {
        {1, "等しい", "abc shop", {}, {"3"}},
        {1, "含む", "カタカナ", {}, {"4"}},
        {1, "含む", "' or 1=1 --", {}, {}},  // taken as text, never as SQL
        {1, "で始まる", "ABC", {}, {"3"}},
        {0, "範囲", "2", "3", {"2", "3"}},
        {2, "範囲", "2000/01/01", "2015-12-31", {"1", "2"}},
        {2, "範囲", "2010/01/01", {}, {"2", "3"}},
        {2, "等しい", "1999/3/4", {}, {"4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((QString::fromUtf8(c.op) + " " + c.value + " " + c.upTo).toStdString());
        filter(c.column, c.op, c.value, c.upTo);
        EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
        EXPECT_EQ(filterDialog(), nullptr) << "closed once applied";
        EXPECT_EQ(codes(), c.codes);
        EXPECT_EQ(panel(1), QStringLiteral("4 件中 %1 件").arg(c.codes.size()));
        clearFilter();
        EXPECT_EQ(codes(), (QStringList{"1", "2", "3", "4"}));
        EXPECT_EQ(panel(1), "   レコード数 : 4");
    }
}

TEST_F(GridFinding, AFilterKeepsTheSortAndPostsATypedRowFirst) {
    QHeaderView* heading = grid().horizontalHeader();
    for (int i = 0; i < 2; ++i) {  // Code, descending
        QTest::mouseClick(heading->viewport(), Qt::LeftButton, {},
                          {heading->sectionViewportPosition(0) + 5, heading->height() / 2});
        QApplication::processEvents();
    }
    EXPECT_EQ(codes(), (QStringList{"4", "3", "2", "1"}));
    clickCell(1, 1);  // 3, abc shop
    typeText("abc mart");
    filter(1, "で始まる", "abc");
    EXPECT_EQ(errorCount(), 0) << lastError().toStdString();
    EXPECT_EQ(query().state(), State::Browse);
    EXPECT_EQ(dump("People"),
              (Lines{"1,ＡＢＣ商事,2000-01-02", "2,ｶﾀｶﾅ商店,2010-05-06", "3,abc mart,2020-12-31",
                     "4,カタカナ本舗,1999-03-04", "Code,Name,Born"}));
    EXPECT_EQ(codes(), (QStringList{"3"}));
    filter(0, "範囲", "1", "4");
    EXPECT_EQ(codes(), (QStringList{"4", "3", "2", "1"})) << "the sort stays with the filter";
    EXPECT_EQ(panel(1), "4 件中 4 件");
}

TEST_F(GridFinding, ADateTypedWrongIsRefusedAndNothingChanges) {
    filter(0, "範囲", "2", "3");
    ASSERT_EQ(codes(), (QStringList{"2", "3"}));
    filter(2, "範囲", "2020/13/45", "2021/01/01");
    EXPECT_EQ(errorCount(), 1);
    EXPECT_TRUE(lastError().contains("「2020/13/45」")) << lastError().toStdString();
    ASSERT_NE(filterDialog(), nullptr) << "stays open with what was typed";
    EXPECT_EQ(filterDialog()->findChild<QLineEdit*>("filterValue")->text(), "2020/13/45");
    filterDialog()->reject();
    QApplication::processEvents();
    EXPECT_EQ(codes(), (QStringList{"2", "3"}));
    EXPECT_EQ(panel(1), "4 件中 2 件");
}

}  // namespace
