// Status panel 2, the notices: what the engine tells of while it reads, whichever thread it
// reads on, shows there without an error box.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <thread>

#include "engine/paradox/format/file.h"
#include "engine/paradox/journal/transaction.h"
#include "support/writer_support.h"
#include "widgets/grid_model.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
using apptest::WindowTest;

class Notices : public WindowTest {
protected:
    QStringList noticesSoFar() const { return form_->statusPanel(2)->toolTip().split('\n', Qt::SkipEmptyParts); }

    dbtest::SampleFolder sample;  // Keyed: 10 "ten", 20 "twenty"
};

// The window says what pdx says on standard error, and the table shows as it was before.
TEST_F(Notices, AChangeRolledBackOnOpeningIsTold) {
    pdxtest::leaveInterruptedInsert(sample.table("Keyed"), {int64_t(30), std::string("thirty")});
    openFolder(sample.path());
    form().ListView1->setCurrentItem(form().ListView1->findItems("Keyed", Qt::MatchExactly).front());
    form().ListView1Click(form().ListView1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialogs_.errors.empty()) << dialogs_.errors.front().text.toStdString();
    EXPECT_FALSE(fs::exists(pdx::journalPathFor(sample.table("Keyed"))));
    EXPECT_FALSE(form().statusPanel(2)->isHidden());
    const QString told =
        QString::fromStdString(sample.table("Keyed").string()) + ": 中断された変更をジャーナルから元に戻しました";
    EXPECT_EQ(panel(2), told);
    EXPECT_EQ(noticesSoFar(), QStringList{told});
    pdx::widgets::GridModel& grid = *form().DBGrid1->gridModel();
    ASSERT_EQ(grid.rowCount(), 2);
    EXPECT_EQ(grid.data(grid.index(1, 1)).toString(), "twenty");
}

// A table read on another thread tells from there; the notice waits for the window's own
// thread and shows once it runs its events.
TEST_F(Notices, ANoticeFromAnotherThreadReachesThePanelOnTheWindowsThread) {
    pdxtest::leaveInterruptedInsert(sample.table("Items"), {int64_t(4), std::string("cap"), {}, {}, {}});
    bool played = false;
    std::thread reader([&] { played = pdx::recoverJournal(sample.table("Items"), form().engineContext()); });
    reader.join();
    ASSERT_TRUE(played);
    EXPECT_EQ(panel(2), "");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel(2).isEmpty(); }, 5000));
    EXPECT_TRUE(panel(2).endsWith("Items.DB: 中断された変更をジャーナルから元に戻しました")) << panel(2).toStdString();
    EXPECT_TRUE(dialogs_.errors.empty());
}

}  // namespace
