#pragma once
// The statements run from the SQL editor, for Ctrl+Up (the one before) and Ctrl+Down (the one
// after; past the newest, the text that was being written comes back). Running a statement adds
// it unless it is the newest already; at most kLimit are kept, the oldest dropped first.
#include <QObject>
#include <QStringList>

class QPlainTextEdit;

namespace pdx::widgets {

class SqlHistory : public QObject {
    Q_OBJECT
public:
    // Takes the keys of `editor`.
    explicit SqlHistory(QPlainTextEdit* editor);

    void add(const QString& statement);
    const QStringList& entries() const { return entries_; }
    void setEntries(const QStringList& entries);
    // Puts the statement before (-1) or after (+1) the one shown into the editor.
    void step(int direction);

    static constexpr int kLimit = 100;

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPlainTextEdit* editor_;
    QStringList entries_;
    int at_ = 0;     // the entry shown; entries_.size(): the draft
    QString draft_;  // the text being written when the user went back
};

}  // namespace pdx::widgets
