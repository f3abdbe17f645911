#include "busy_cursor.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <array>

namespace pdx::widgets {
namespace {

// '#' black, '.' white, ' ' transparent: an hourglass with sand running from the top bulb
// into the bottom one, and under it the letters in 5 by 7 cells on a white ground so that
// they read on any background.
constexpr std::array<const char*, 32> kPicture = {
    "###############                 ", "#.............#                 ", "###############                 ",
    " #...........#                  ", "  #.........#                   ", "   #.#####.#                    ",
    "    #.###.#                     ", "     #.#.#                      ", "      ###                       ",
    "      ###                       ", "     #.#.#                      ", "    #..#..#                     ",
    "   #..###..#                    ", "  #.#######.#                   ", " #.#########.#                  ",
    "###############                 ", "#.............#                 ", "###############                 ",
    "                                ", "...................             ", "..####..###..#.....             ",
    ".#.....#...#.#.....             ", ".#.....#...#.#.....             ", "..###..#...#.#.....             ",
    ".....#.#.#.#.#.....             ", ".....#.#..#..#.....             ", ".####...##.#.#####.             ",
    "...................             ", "                                ", "                                ",
    "                                ", "                                ",
};

QBitmap bitmapOf(bool (*lit)(char)) {
    QImage image(32, 32, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});  // bit 0 is color0, 1 is color1
    image.fill(0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (lit(kPicture[y][x])) image.setPixel(x, y, 1);
    return QBitmap::fromImage(image);
}

}  // namespace

QCursor sqlWaitCursor() {
    const QBitmap shape = bitmapOf([](char c) { return c == '#'; });
    const QBitmap mask = bitmapOf([](char c) { return c != ' '; });
    return QCursor(shape, mask, 0, 0);
}

BusyCursor::BusyCursor() {
    QGuiApplication::setOverrideCursor(sqlWaitCursor());
}

BusyCursor::~BusyCursor() {
    QGuiApplication::restoreOverrideCursor();
}

}  // namespace pdx::widgets
