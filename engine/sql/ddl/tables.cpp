#include "engine/sql/ddl/tables.h"

#include <algorithm>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/table/table.h"
#include "engine/sql/engine_messages.h"
#include "engine/sql/paradox_vtab.h"
#include "engine/text/ascii.h"

namespace pdx::sql::ddl {

void checkTableName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") throw SqlError("テーブル名「" + name + "」は使えません。");
    for (unsigned char c : name)
        if (c < 0x20 || c == '/' || c == '\\')
            throw SqlError("テーブル名「" + name + "」にはファイル名に使えない文字があります。");
}

CatalogEntry existingTable(const Connection& conn, const std::string& name) {
    std::vector<CatalogEntry> catalog;
    try {
        catalog = listTables(conn.folder());
    } catch (const std::exception& e) {
        throw SqlError("フォルダを読めません: " + std::string(e.what()));
    }
    const CatalogEntry* entry = findTable(catalog, name);
    if (!entry) throw SqlError("テーブル「" + name + "」が見つかりません。");
    return *entry;
}

bool tableExists(const Connection& conn, const std::string& name) {
    const auto files = engineCall([&] { return tableFiles(conn.folder(), name); });
    return std::any_of(files.begin(), files.end(),
                       [](const auto& p) { return text::equalIgnoreCase(p.extension().string(), ".db"); });
}

void refuseExisting(const Connection& conn, const std::string& name) {
    std::string why;
    try {
        const auto catalog = listTables(conn.folder());
        if (const auto* entry = findTable(catalog, name)) Table table(entry->path, conn.context());
    } catch (const std::exception& e) {
        why = engineMessage(e);
    }
    if (why.empty()) throw SqlError("テーブル「" + name + "」は既にあります。");
    throw SqlError("テーブル「" + name + "」は既にあります（読めないファイルです。DROP TABLE [" + name +
                   "] で削除できます）: " + why);
}

SqlError cannotCreate(const std::string& name, const ValueError& e) {
    static const std::string kEngineOpening = "テーブルを作成できません: ";
    std::string why = e.what();
    if (why.rfind(kEngineOpening, 0) == 0) why.erase(0, kEngineOpening.size());
    return SqlError("テーブル「" + name + "」を作成できません: " + why);
}

void refuseOtherCodePage(const Connection& conn, const CatalogEntry& entry) {
    if (!conn.codePage()) return;
    std::string reason;
    try {
        const Table table(entry.path, Table::Options{conn.codePage()}, conn.context());
        if (table.readsOtherCodePage()) reason = otherCodePageReason(table);
    } catch (const std::exception&) {
        return;
    }
    if (!reason.empty()) throw SqlError(engineMessage(ReadOnlyError(reason)));
}

void refuseNewTableInOtherCodePage(const Connection& conn, const std::string& name) {
    const int own = CreateOptions{}.codePage;
    if (!conn.codePage() || conn.codePage() == own) return;
    throw SqlError(engineMessage(ReadOnlyError(name + ".DB はコードページ " + std::to_string(conn.codePage()) +
                                               " を指定して読むため作成できません（新しいテーブルのコードページは " +
                                               std::to_string(own) + "）。指定せずに開くと作成できます。")));
}

void createNewTable(const Connection& conn, const std::string& name, const TableDef& def) {
    checkTableName(name);
    refuseNewTableInOtherCodePage(conn, name);
    if (tableExists(conn, name)) refuseExisting(conn, name);
    try {
        CreateOptions options;
        options.keyFieldCount = def.keyFieldCount;
        if (def.blockSizeKiB) {
            options.blockSizeKiB = def.blockSizeKiB;
            options.versionId = versionForBlockSize(options.versionId, def.blockSizeKiB);
        }
        createTable(conn.folder() / (name + ".DB"), def.fields, options, conn.context());
    } catch (const TableExistsError&) {
        // Made by another program since the look above.
        refuseExisting(conn, name);
    } catch (const ValueError& e) {
        throw cannotCreate(name, e);
    } catch (const Error& e) {
        throw SqlError(engineMessage(e));
    }
}

}  // namespace pdx::sql::ddl
