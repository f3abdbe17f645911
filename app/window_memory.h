#pragma once
// What the window keeps between runs, in one settings file (QSettings, INI form): its place and
// size, the splitters, each table's column widths (and its sort, once the grid sorts), the
// folders opened last, the folder of the last export and the statements run on the SQL tab.
//
// The program keeps it in the user's configuration folder; `pdxdesk --reset` clears it, so that
// the window starts as it does on a first run. A window without one keeps nothing.
#include <QByteArray>
#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>

namespace pdx::app {

// A table's columns as the user left them: widths by column name, and the sort ("" for the
// table's own order; the grid's sort names it in its own form).
struct TableLook {
    QMap<QString, int> widths;
    QString sort;
};

class WindowMemory {
public:
    explicit WindowMemory(const QString& file);
    // The user's settings file: pdxdesk/pdxdesk.conf in the configuration folder.
    static QString userFile();

    QString file() const { return settings_.fileName(); }
    // Forgets everything kept.
    void clear();
    // Writes what is kept to the file now; a failure is said in Japanese, else empty.
    QString sync();

    QByteArray bytes(const QString& key) const;
    void setBytes(const QString& key, const QByteArray& value);
    QString text(const QString& key) const;
    void setText(const QString& key, const QString& value);

    // Latest first, each once, at most kRecentFolders.
    QStringList recentFolders() const;
    void addRecentFolder(const QString& folder);
    static constexpr int kRecentFolders = 8;

    TableLook tableLook(const QString& folder, const QString& table) const;
    void setTableLook(const QString& folder, const QString& table, const TableLook& look);

    // The statements run on the SQL tab, oldest first.
    QStringList history() const;
    void setHistory(const QStringList& statements);

private:
    mutable QSettings settings_;
};

}  // namespace pdx::app
