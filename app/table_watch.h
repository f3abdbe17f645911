#pragma once
// Tells when another program changes the files of the table the grid shows. The file system's
// notice on the .DB comes first; a timer compares the file's size, modification time and the
// header's fixed part (where each commit bumps the change counters) as well, for file systems
// that send no notices and for writers that replace the file, which ends its notices.
#include <QByteArray>
#include <QDateTime>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

namespace pdx::app {

class TableWatch : public QObject {
    Q_OBJECT
public:
    explicit TableWatch(QObject* parent = nullptr);

    // Watches `path` from its state now; an empty path watches nothing.
    void watch(const QString& path);
    void stop() { watch({}); }
    // Takes the file's state now as the known one (after this program's own write).
    void rebase();
    const QString& path() const { return path_; }
    // Compares the file with the state last known now, without waiting for a notice.
    void check();

signals:
    // The file differs from the state last known: changed, replaced, deleted or unreadable.
    void changed();

private:
    struct Stamp {
        bool exists = false;
        qint64 size = -1;
        QDateTime modified;
        QByteArray header;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stampOf(const QString& path);

    QString path_;
    Stamp known_;
    QFileSystemWatcher notices_;
    QTimer poll_;
};

}  // namespace pdx::app
