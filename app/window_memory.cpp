#include "window_memory.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>

namespace pdx::app {

namespace {

// A table's key: its folder and name, which may hold '/' and any character, made one key.
QString tableKey(const QString& folder, const QString& table) {
    return "tables/" + QString::fromLatin1(QUrl::toPercentEncoding(QDir::cleanPath(folder) + "/" + table));
}

}  // namespace

WindowMemory::WindowMemory(const QString& file) : settings_(file, QSettings::IniFormat) {}

QString WindowMemory::userFile() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath("pdxdesk/pdxdesk.conf");
}

void WindowMemory::clear() {
    settings_.clear();
}

QString WindowMemory::sync() {
    settings_.sync();
    if (settings_.status() == QSettings::NoError) return {};
    return QStringLiteral("設定ファイル「%1」に書き込めません。").arg(settings_.fileName());
}

QByteArray WindowMemory::bytes(const QString& key) const {
    return settings_.value(key).toByteArray();
}

void WindowMemory::setBytes(const QString& key, const QByteArray& value) {
    settings_.setValue(key, value);
}

QString WindowMemory::text(const QString& key) const {
    return settings_.value(key).toString();
}

void WindowMemory::setText(const QString& key, const QString& value) {
    settings_.setValue(key, value);
}

QStringList WindowMemory::recentFolders() const {
    return settings_.value("folders/recent").toStringList();
}

void WindowMemory::addRecentFolder(const QString& folder) {
    QStringList recent = recentFolders();
    recent.removeAll(folder);
    recent.prepend(folder);
    while (recent.size() > kRecentFolders) recent.removeLast();
    settings_.setValue("folders/recent", recent);
}

TableLook WindowMemory::tableLook(const QString& folder, const QString& table) const {
    TableLook look;
    const QString key = tableKey(folder, table);
    const QVariantMap widths = settings_.value(key + "/widths").toMap();
    for (auto it = widths.begin(); it != widths.end(); ++it)
        if (it.value().toInt() > 0) look.widths[it.key()] = it.value().toInt();
    look.sort = settings_.value(key + "/sort").toString();
    return look;
}

void WindowMemory::setTableLook(const QString& folder, const QString& table, const TableLook& look) {
    const QString key = tableKey(folder, table);
    QVariantMap widths;
    for (auto it = look.widths.begin(); it != look.widths.end(); ++it) widths[it.key()] = it.value();
    settings_.setValue(key + "/widths", widths);
    settings_.setValue(key + "/sort", look.sort);
}

QStringList WindowMemory::history() const {
    return settings_.value("sql/history").toStringList();
}

void WindowMemory::setHistory(const QStringList& statements) {
    settings_.setValue("sql/history", statements);
}

}  // namespace pdx::app
