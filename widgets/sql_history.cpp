/*
 * Keeps past statements in a list with a position, at_, that runs from 0 to entries_.size(), the
 * last value standing for the unsent draft. The event filter turns Ctrl+Up and Ctrl+Down into
 * step(-1) and step(+1), which move the position and replace the editor's text. add and setEntries
 * put the position back on the draft.
 */
#include "sql_history.h"

#include <QKeyEvent>
#include <QPlainTextEdit>

namespace pdx::widgets {

SqlHistory::SqlHistory(QPlainTextEdit* editor) : QObject(editor), editor_(editor) {
    editor_->installEventFilter(this);
}

void SqlHistory::add(const QString& statement) {
    if (statement.trimmed().isEmpty()) return;
    if (entries_.isEmpty() || entries_.back() != statement) entries_.append(statement);
    while (entries_.size() > kLimit) entries_.removeFirst();
    at_ = int(entries_.size());
    draft_.clear();
    emit changed();
}

void SqlHistory::setEntries(const QStringList& entries) {
    // With 130 entries and a limit of 100, mid(30) keeps the newest 100; a shorter list starts at
    // 0.
    entries_ = entries.mid(std::max<qsizetype>(0, entries.size() - kLimit));
    at_ = int(entries_.size());
}

void SqlHistory::step(int direction) {
    const int to = at_ + direction;
    if (to < 0 || to > int(entries_.size())) return;
    // Saved only on leaving the draft, so walking between entries does not overwrite it.
    if (at_ == int(entries_.size())) draft_ = editor_->toPlainText();
    at_ = to;
    editor_->setPlainText(at_ == int(entries_.size()) ? draft_ : entries_[at_]);
    editor_->moveCursor(QTextCursor::End);
}

bool SqlHistory::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::ControlModifier && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            step(key->key() == Qt::Key_Up ? -1 : +1);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace pdx::widgets
