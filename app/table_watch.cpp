#include "table_watch.h"

#include <QFile>
#include <QFileInfo>

namespace pdx::app {
namespace {

// The header's fixed part: record count, blocks in use and the change counters among it.
constexpr qint64 kHeaderBytes = 0x78;
constexpr int kPollMs = 2000;

}  // namespace

TableWatch::TableWatch(QObject* parent) : QObject(parent) {
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &TableWatch::check);
    connect(&notices_, &QFileSystemWatcher::fileChanged, this, &TableWatch::check);
}

void TableWatch::watch(const QString& path) {
    if (!notices_.files().isEmpty()) notices_.removePaths(notices_.files());
    path_ = path;
    known_ = stampOf(path_);
    if (path_.isEmpty()) {
        poll_.stop();
        return;
    }
    if (known_.exists) notices_.addPath(path_);
    poll_.start();
}

void TableWatch::rebase() {
    if (!path_.isEmpty()) known_ = stampOf(path_);
}

TableWatch::Stamp TableWatch::stampOf(const QString& path) {
    Stamp stamp;
    if (path.isEmpty()) return stamp;
    const QFileInfo info(path);
    stamp.exists = info.exists();
    if (!stamp.exists) return stamp;
    stamp.size = info.size();
    stamp.modified = info.lastModified();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) stamp.header = file.read(kHeaderBytes);
    return stamp;
}

void TableWatch::check() {
    if (path_.isEmpty()) return;
    // A writer that replaces the file ends the notices on the old one.
    if (notices_.files().isEmpty() && QFileInfo::exists(path_)) notices_.addPath(path_);
    const Stamp now = stampOf(path_);
    if (now == known_) return;
    known_ = now;
    emit changed();
}

}  // namespace pdx::app
