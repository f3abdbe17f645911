// The new form of the table is built in a scratch folder of its own beside the old one; then the old
// files are overwritten with the new bytes in one journaled Transaction, so that the next open
// of the table finds either the old table or the new one.
#include "engine/paradox/ddl/alter.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/ddl/drop.h"
#include "engine/paradox/ddl/scratch.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/rules/validity.h"
#include "engine/paradox/table/secondary_index.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "engine/system_message.h"
#include "engine/text/ascii.h"

namespace pdx {
namespace fs = std::filesystem;
namespace {

// Fills `to` with every record of `from`, matching fields by name.
void copyRecords(const fs::path& from, const fs::path& to, const EngineContext& context) {
    Table source(from, context);
    TableWriter target(to, context);
    std::vector<int> sourceField;
    for (const auto& f : target.schema().fields) sourceField.push_back(source.schema().indexOf(f.name));
    for (int64_t i = 0; i < source.recordCount(); ++i) {
        const auto record = source.record(i);
        std::vector<Value> values;
        for (int at : sourceField) values.push_back(at < 0 ? Value{} : record[size_t(at)]);
        target.insert(values);
    }
    target.commit();
}

// Numbers already given out stay given out, even those of deleted records.
void keepAutoIncrement(std::string& db, const Schema& oldSchema, const Schema& newSchema, uint32_t oldCounter) {
    const bool kept = std::any_of(newSchema.fields.begin(), newSchema.fields.end(), [&](const Field& f) {
        return f.type == FieldType::AutoIncrement && oldSchema.indexOf(f.name) >= 0;
    });
    if (!kept || db.size() < size_t(hdr::AutoIncrement + 4)) return;
    auto* p = reinterpret_cast<uint8_t*>(db.data()) + hdr::AutoIncrement;
    putLe32(p, std::max(le32(p), oldCounter));
}

// The new form goes on from the old one's change counters, so that readers of the old form
// see a change even where the new header happens to equal the old.
void keepCountersMoving(std::string& db, const TableHeader& old) {
    if (db.size() <= size_t(hdr::ChangeCount2) || old.bytes.size() <= size_t(hdr::ChangeCount2)) return;
    db[hdr::ChangeCount1] = char(std::max(2, (old.bytes[hdr::ChangeCount1] + 1) & 0xFF));
    db[hdr::ChangeCount2] = char(old.bytes[hdr::ChangeCount2] + 1);
}

// `source` over `target` through the journal a piece at a time, so that a table of any size
// takes the same memory; `patchHead` may change the first piece, which holds the header.
void overwrite(Transaction& tx, const fs::path& target, bool exists, const fs::path& source,
               const std::function<void(std::string&)>& patchHead = {}) {
    constexpr uint64_t kPiece = uint64_t{8} << 20;
    File from(source);
    const int file = tx.addFile(target, !exists);
    for (uint64_t at = 0; at < from.size(); at += kPiece) {
        std::string piece = from.read(at, size_t(std::min(kPiece, from.size() - at)));
        if (at == 0 && patchHead) patchHead(piece);
        tx.write(file, at, piece);
    }
    tx.truncate(file, from.size());
}

// The old table's files take the new table's bytes in one journaled commit: until the journal
// is complete nothing in place has changed, and after that the table's next open plays the
// journal back unless the commit finished. Companions the new table does without go after.
void replaceTable(const fs::path& db, const fs::path& draft, const Table& old, const Schema& newSchema, TableLock& lock,
                  const EngineContext& context, bool fieldsChanged) {
    Transaction tx(db, context);
    tx.useLock(&lock);
    overwrite(tx, db, true, draft, [&](std::string& head) {
        keepAutoIncrement(head, old.schema(), newSchema, old.header().autoIncrement);
        keepCountersMoving(head, old.header());
    });
    std::vector<fs::path> unused;
    for (const char* ext : {".PX", ".MB"}) {
        const auto next = findCompanion(draft, ext);
        const auto current = findCompanion(db, ext);
        auto target = db;
        if (next)
            overwrite(tx, current ? *current : target.replace_extension(ext), current.has_value(), *next);
        else if (current)
            unused.push_back(*current);
    }
    tx.commit();
    // View settings and family lists describe the old fields.
    for (const auto& p : companionFiles(db))
        if (fieldsChanged && (text::equalIgnoreCase(p.extension().string(), ".TV") ||
                              text::equalIgnoreCase(p.extension().string(), ".FAM")))
            unused.push_back(p);
    for (const auto& p : unused) removeFile(p, context);
    if (!unused.empty()) syncFolder(db.parent_path(), context);
}

// The new form keeps what the table is besides its fields: its version, code page, block size
// and sort order.
CreateOptions sameKind(const Table& old) {
    const TableHeader& h = old.header();
    CreateOptions o;
    o.keyFieldCount = old.schema().keyFieldCount;
    o.codePage = old.codePage();
    if (h.hasExtension()) o.storedCodePage = h.codePage;
    o.blockSizeKiB = h.blockSizeKiB;
    o.versionId = h.versionId;
    o.sortOrder = h.sortOrder;
    o.sortOrderName = h.sortOrderName;
    return o;
}

// What a new form of the table changes, for the checks and the messages.
struct Change {
    std::string what;  // "フィールド", "ブロックの大きさ"
    bool fields;       // whether the fields change (and with them their numbers)
};

// Builds the new form that `form` gives (its fields and kind, from the old table) and puts it
// in the old one's place.
void rewriteTable(const fs::path& db, const Change& change, const EngineContext& context,
                  const std::function<std::pair<std::vector<Field>, CreateOptions>(const Table&)>& form) {
    // A table that cannot be written is refused as such before the scratch folder is made,
    // which in a folder that takes no new file would fail with a message of its own.
    if (auto why = readOnlyReason(db, Table(db, context).header(), context); !why.empty()) throw ReadOnlyError(why);
    // Made before the table's lock is taken: no one waits for a creation lock holding one.
    ScratchFolder scratch(db.parent_path().empty() ? fs::path(".") : db.parent_path(), ScratchFolder::Kind::Rewrite,
                          db.stem().string(), context);
    // No other writer from reading the old form until the new one is in place.
    TableLock lock(db, context);
    lock.lockReserved();
    Table old(db, context);
    if (auto why = readOnlyReason(db, old.header(), context); !why.empty()) throw ReadOnlyError(why);
    // The new form is made as a fresh table, without the password: the data would be left plain.
    if (old.header().encrypted)
        throw ReadOnlyError(db.filename().string() + " はパスワードで保護されています。" + change.what +
                            "を変えると保護が外れてしまうため、この版では変えられません");
    // The rules name fields by number, in this table's .VAL and in the other table's.
    if (change.fields)
        if (auto part = integrityMembership(db, context); !part.empty())
            throw ReadOnlyError(part + "。この版ではそのテーブルのフィールドを変えられません");
    // An index names its fields by number and type, and the data block of each entry; a new
    // form of the table would leave it describing others.
    if (auto indexes = findSecondaryIndexes(db, old.header()); !indexes.empty())
        throw ReadOnlyError(db.filename().string() + " にはセカンダリインデックス（" + indexes.front().fileName() +
                            " ほか）があり、この版では" + change.what + "を変えられません");
    const auto [fields, kind] = form(old);
    const fs::path draft = scratch.path() / db.filename();
    createTable(draft, fields, kind, context);
    copyRecords(db, draft, context);
    replaceTable(db, draft, old, Schema{fields, old.schema().keyFieldCount}, lock, context, change.fields);
}

}  // namespace

void alterTable(const fs::path& db, const std::vector<Field>& fields, const EngineContext& context) {
    rewriteTable(db, {"フィールド", true}, context, [&](const Table& old) { return std::pair{fields, sameKind(old)}; });
}

void reblockTable(const fs::path& db, int blockSizeKiB, const EngineContext& context) {
    rewriteTable(db, {"ブロックの大きさ", false}, context, [&](const Table& old) {
        CreateOptions kind = sameKind(old);
        kind.versionId = versionForBlockSize(kind.versionId, blockSizeKiB);
        kind.blockSizeKiB = blockSizeKiB;
        return std::pair{old.schema().fields, kind};
    });
}

}  // namespace pdx
