// A table whose header names a code page its text is not in: once a cell of it shows text
// that does not decode, the notices panel says which code page reads it and where to choose
// it; a table whose text decodes is not searched. The menu offers the engine's code pages.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "engine/paradox/table/text_code_page.h"
#include "support/samples.h"
#include "widgets/db_grid.h"
#include "widgets/grid_model.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
using apptest::qpath;
using apptest::WindowTest;

const std::string kNote1251 = "leonhad_paradoxdriver/_history/src/test/resources/db/NOTE1251.DB";

class CodePageNotice : public WindowTest {
protected:
    void SetUp() override {
        pdxtest::copyTable(pdxtest::samplePath(kNote1251), sample.path());
        form().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));
        openFolder(sample.path());
        spy = std::make_unique<QSignalSpy>(form().DBGrid1->gridModel(), &pdx::widgets::GridModel::textNotDecoded);
    }
    void showTable(const QString& table) {
        const auto found = form().ListView1->findItems(table, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        QTest::mouseClick(form().ListView1->viewport(), Qt::LeftButton, {},
                          form().ListView1->visualItemRect(found[0]).center());
        ASSERT_TRUE(form().ADOQuery1.active());
        form().DBGrid1->viewport()->repaint();
        QTest::qWait(50);
    }
    QString notices() const { return form_->statusPanel(2)->toolTip(); }
    void choose(int codePage) {
        for (QAction* a : form().menuCodePage->actions())
            if (a->data().toInt() == codePage) a->trigger();
        ASSERT_EQ(form().codePage(), codePage);
    }

    dbtest::SampleFolder sample;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(CodePageNotice, AnUndecodedCellTellsOnceWhichCodePageReadsTheTable) {
    showTable("NOTE1251");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form().statusPanel(2)->isHidden(); }, 3000));
    const QString notice = form().statusPanel(2)->text();
    for (const char* part : {"NOTE1251", "コードページ 936 では読めません", "コードページ 1251 なら",
                             "「文字コードを指定して開き直す」で 1251"})
        EXPECT_TRUE(notice.contains(QString::fromUtf8(part))) << part << "\n" << notice.toStdString();
    EXPECT_TRUE(dialogs_.errors.empty());

    // Shown again, scrolled, another table between: the table is not searched again.
    showTable("Items");
    showTable("NOTE1251");
    form().DBGrid1->scrollToBottom();
    QTest::qWait(50);
    EXPECT_EQ(notices().count("NOTE1251: "), 1) << notices().toStdString();

    // Read in the code page told, every cell decodes and nothing more is said.
    choose(1251);
    spy->clear();
    showTable("NOTE1251");
    form().DBGrid1->scrollToBottom();
    QTest::qWait(50);
    EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(notices().count("NOTE1251: "), 1) << notices().toStdString();
}

// Tables whose text decodes, painted and scrolled, never start the search.
TEST_F(CodePageNotice, TablesWhoseTextDecodesAreNotSearched) {
    for (const QString table : {"Items", "Keyed", "Empty", "Items"}) {
        SCOPED_TRACE(table.toStdString());
        showTable(table);
        form().DBGrid1->scrollToBottom();
        QTest::qWait(20);
    }
    EXPECT_EQ(spy->count(), 0);
    EXPECT_TRUE(form().statusPanel(2)->isHidden()) << notices().toStdString();
}

// The menu lists the table's own code page first, then each code page the engine tries, in
// its order, each under a name.
TEST_F(CodePageNotice, TheMenuOffersTheEnginesCodePages) {
    std::vector<int> offered;
    QStringList labels;
    for (QAction* a : form().menuCodePage->actions()) {
        offered.push_back(a->data().toInt());
        labels << a->text();
    }
    std::vector<int> expected = {0};
    expected.insert(expected.end(), pdx::offeredCodePages().begin(), pdx::offeredCodePages().end());
    EXPECT_EQ(offered, expected);
    EXPECT_EQ(labels.front(), "テーブルの指定どおり");
    for (size_t i = 1; i < offered.size(); ++i) {
        SCOPED_TRACE(offered[i]);
        EXPECT_NE(labels[qsizetype(i)], QString::number(offered[i]));  // named, not a bare number
    }
    EXPECT_TRUE(labels.contains("932 日本語 (Shift_JIS)"));
    EXPECT_TRUE(labels.contains("HP Roman-8"));
}

}  // namespace
