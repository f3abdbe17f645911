// The busy cursor: its picture and hot spot, and that every way out of a scope restores the
// cursor that was there before.
#include <gtest/gtest.h>

#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <stdexcept>

#include "widgets/busy_cursor.h"

namespace {

using pdx::widgets::BusyCursor;
using pdx::widgets::sqlWaitCursor;

// 'x' opaque black, 'o' opaque white, ' ' transparent.
QString pixelsOf(const QCursor& cursor) {
    const QImage shape = cursor.bitmap().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage mask = cursor.mask().toImage().convertToFormat(QImage::Format_RGB32);
    QString rows;
    for (int y = 0; y < shape.height(); ++y) {
        for (int x = 0; x < shape.width(); ++x) {
            const bool opaque = mask.pixel(x, y) == QColor(Qt::color1).rgb();
            const bool black = shape.pixel(x, y) == QColor(Qt::color1).rgb();
            rows += opaque ? (black ? 'x' : 'o') : ' ';
        }
        rows += '\n';
    }
    return rows;
}

TEST(BusyCursor, IsAMonochromeHourglassWithSqlUnderItAtTheTopLeft) {
    const QCursor cursor = sqlWaitCursor();
    EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
    EXPECT_EQ(cursor.hotSpot(), QPoint(0, 0));
    ASSERT_EQ(cursor.bitmap().size(), QSize(32, 32));
    ASSERT_EQ(cursor.mask().size(), QSize(32, 32));
    const QString pixels = pixelsOf(cursor);
    const QStringList rows = pixels.split('\n');
    // Black rims at the top and bottom of the glass, opaque white inside, transparent around it.
    EXPECT_TRUE(rows[0].startsWith("xxxxxxxxxxxxxxx ")) << pixels.toStdString();
    EXPECT_TRUE(rows[1].startsWith("xooooooooooooox ")) << pixels.toStdString();
    EXPECT_TRUE(rows[17].startsWith("xxxxxxxxxxxxxxx ")) << pixels.toStdString();
    EXPECT_TRUE(rows[0].endsWith("          "));
    EXPECT_TRUE(rows[31].trimmed().isEmpty());
    // The letters sit below the glass and are drawn in black on white.
    int letterRows = 0;
    for (int y = 18; y < 32; ++y) letterRows += rows[y].contains('x') ? 1 : 0;
    EXPECT_GE(letterRows, 7);
}

TEST(BusyCursor, IsShownForTheScopeAndRestoredOnEveryWayOut) {
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        BusyCursor busy;
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BitmapCursor);
        EXPECT_EQ(QGuiApplication::overrideCursor()->hotSpot(), QPoint(0, 0));
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    try {
        BusyCursor busy;
        throw std::runtime_error("statement failed");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(BusyCursor, NestedScopesGiveBackTheOuterCursor) {
    QGuiApplication::setOverrideCursor(Qt::IBeamCursor);
    {
        BusyCursor outer;
        { BusyCursor inner; }
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BitmapCursor);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::IBeamCursor);
    QGuiApplication::restoreOverrideCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// The letters under the glass read SQL, black on a white ground with a white rim, as the
// pixels reach the screen through the cursor's bitmap and mask.
TEST(BusyCursor, TheLettersUnderTheGlassReadSql) {
    const QStringList rows = pixelsOf(sqlWaitCursor()).split('\n');
    const char* letters[] = {
        "ooooooooooooooooooo             ",  //
        "ooxxxxooxxxooxooooo             ",  //
        "oxoooooxoooxoxooooo             ",  //
        "oxoooooxoooxoxooooo             ",  //
        "ooxxxooxoooxoxooooo             ",  //
        "oooooxoxoxoxoxooooo             ",  //
        "oooooxoxooxooxooooo             ",  //
        "oxxxxoooxxoxoxxxxxo             ",  //
        "ooooooooooooooooooo             ",  //
    };
    ASSERT_GE(rows.size(), 28);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rows[19 + i].toStdString(), letters[i]) << "row " << 19 + i;
    EXPECT_TRUE(rows[18].trimmed().isEmpty());
    EXPECT_TRUE(rows[28].trimmed().isEmpty());
}

}  // namespace
