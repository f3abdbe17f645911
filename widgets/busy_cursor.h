#pragma once
// The busy cursor crSQLWait, shown application-wide while a statement runs: a 32 by 32
// monochrome hourglass with the letters SQL under it, hot spot at the top-left corner.
// BusyCursor shows it for the life of the object, so every way out of a scope restores the
// cursor each window had before (crDefault).
#include <QCursor>

namespace pdx::widgets {

// Drawn from a pixel picture kept in the source: black, white and transparent pixels.
QCursor sqlWaitCursor();

class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace pdx::widgets
