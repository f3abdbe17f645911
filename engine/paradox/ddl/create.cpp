/*
 * Builds the bytes of an empty Paradox table in memory and puts them on disk through a journaled
 * transaction, both for a main table and for the entry table of a secondary index. createTable
 * checks names, sizes and keys, picks a block size and builds the header before it takes the
 * creation lock, so a refusal up to there touches no file. createSecondaryIndex reuses buildHeader
 * for its entry table, patches the header fields that differ, commits that empty file and then has
 * a TableWriter fill it.
 */
#include "engine/paradox/ddl/create.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

#include "engine/error.h"
#include "engine/paradox/ddl/drop.h"
#include "engine/paradox/ddl/scratch.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/journal/lock_files.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/primary_index.h"
#include "engine/paradox/write/blob_store.h"
#include "engine/paradox/write/writer.h"
#include "engine/text/ascii.h"
#include "engine/text/codepage.h"
#include "engine/text/utf8.h"

namespace pdx {
namespace {

constexpr size_t kMaxFieldName = 25;
// Lower bounds, compared with >=: from id 5 a table has the header extension and can hold blob
// fields, from id 10 it can hold the remaining types.
constexpr uint8_t kFirstVersion4 = 5, kFirstVersion5 = 10, kVersion7 = 12;
constexpr int kLargestSmallBlock = 4;  // KiB; larger blocks come with 7.x tables

[[noreturn]] void refuse(const std::string& what) {
    throw ValueError("テーブルを作成できません: " + what);
}

// `slot` includes the terminating zero, so the name with its extension may take at most slot - 1
// bytes. It is measured after encoding, because one character can need two bytes in a code page
// such as 932.
void checkTableName(const std::filesystem::path& db, const text::Codec& codec, size_t slot) {
    const std::string stem = db.stem().string();
    if (stem.empty()) refuse("テーブル名が空です");
    // Testing single bytes works on UTF-8: each byte of a multibyte character is 0x80 or higher
    // and cannot equal one of these ASCII characters.
    for (unsigned char c : stem)
        if (c < 0x20 || std::strchr("\\/:*?\"<>|", c))
            refuse("テーブル名「" + stem + "」にはファイル名に使えない文字があります");
    if (stem.front() == ' ' || stem.back() == ' ' || stem.back() == '.')
        refuse("テーブル名「" + stem + "」が空白かピリオドで始まるか終わっています");
    std::string encoded;
    try {
        encoded = codec.fromUtf8(db.filename().string());
    } catch (const ValueError& e) {
        refuse("テーブル名「" + stem + "」: " + e.what());
    }
    if (encoded.size() >= slot) refuse("テーブル名「" + stem + "」が長すぎます");
}

void checkField(const Field& f, size_t index, const text::Codec& codec) {
    const std::string where = "フィールド " + std::to_string(index + 1) + "「" + f.name + "」";
    if (f.name.empty()) refuse("フィールド " + std::to_string(index + 1) + " に名前がありません");
    if (text::characterCount(f.name) > kMaxFieldName) refuse(where + ": フィールド名は 25 文字までです");
    if (f.name.front() == ' ') refuse(where + ": フィールド名は空白で始められません");
    for (unsigned char c : f.name)
        if (c < 0x20 || std::strchr("[]{}()\"", c)) refuse(where + ": フィールド名に使えない文字があります");
    if (f.name.find("->") != std::string::npos || f.name == "#") refuse(where + ": この名前はフィールドに使えません");
    // The encoded name is dropped here; the call only finds a character the code page lacks while
    // the message can still name the field.
    try {
        codec.fromUtf8(f.name);
    } catch (const ValueError& e) {
        refuse(where + ": " + e.what());
    }
    // Only sizes the caller chooses are checked: 1 to 255 for Alpha and Bytes, up to 32 for BCD,
    // 11 to 250 for Memo and 10 to 250 for the other blobs. Types of fixed size pass with any
    // byte, since fixedSize replaces it afterwards.
    const int s = f.sizeByte;
    bool ok = true;
    if (f.type == FieldType::Alpha || f.type == FieldType::Bytes)
        ok = s >= 1 && s <= 255;
    else if (f.type == FieldType::Bcd)
        ok = s <= 32;
    else if (f.type == FieldType::Memo)
        ok = s >= 11 && s <= 250;
    else if (isBlobType(f.type))
        ok = s >= 10 && s <= 250;
    if (!ok) refuse(where + ": 大きさ " + std::to_string(s) + " は " + fieldTypeName(f.type) + " には使えません");
}

// Keeps the caller's size byte where it carries meaning and otherwise puts in the type's own
// width, so that the descriptors in the header never hold a stray value.
uint8_t fixedSize(const Field& f) {
    switch (f.type) {
        case FieldType::Alpha:
        case FieldType::Bytes:
        case FieldType::Bcd:
            return f.sizeByte;
        default:
            return isBlobType(f.type) ? f.sizeByte : uint8_t(f.width());
    }
}

// Changes `fields` as well as checking them: each size byte is normalised in place, and
// createTable builds the schema and the header from the result.
void checkFields(std::vector<Field>& fields, const CreateOptions& o, const text::Codec& codec) {
    if (fields.empty()) refuse("テーブルにはフィールドが 1 つ以上必要です");
    if (fields.size() > 255) refuse("テーブルのフィールドは 255 個までです");
    std::set<std::string> names;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!isKnownFieldType(uint8_t(fields[i].type)))
            refuse("フィールド " + std::to_string(i + 1) + " の型を知りません");
        if (!versionHolds(o.versionId, fields[i].type))
            refuse("フィールド " + std::to_string(i + 1) + "「" + fields[i].name + "」: " + versionName(o.versionId) +
                   " 形式のテーブルには " + fieldTypeName(fields[i].type) + " のフィールドを置けません");
        checkField(fields[i], i, codec);
        fields[i].sizeByte = fixedSize(fields[i]);
        // Names are compared with ASCII case folded, so "Name" and "NAME" count as the same field.
        if (!names.insert(text::asciiUpper(fields[i].name)).second)
            refuse("フィールド名「" + fields[i].name + "」が 2 回使われています");
    }
    if (o.keyFieldCount < 0 || size_t(o.keyFieldCount) > fields.size())
        refuse("キーのフィールドがテーブルのフィールドより多くあります");
    for (int i = 0; i < o.keyFieldCount; ++i)
        if (isBlobType(fields[size_t(i)].type))
            refuse("フィールド「" + fields[size_t(i)].name + "」はキーにできません");
}

// Returns the block size in KiB, or refuses. A size the caller asked for is used or refused, never
// replaced by a larger one; with 0 the smallest of 4, 16 and 32 that fits is taken. A 5000-byte
// record is too big for 4 KiB (4096 bytes less the block header) and gets 16.
int chooseBlockSize(const CreateOptions& o, int recordSize, int keyWidth) {
    // A keyed table must also have room for three primary index entries in a block, each the key's
    // width plus its tail, so a wide key can force larger blocks although the record itself would
    // fit.
    auto fits = [&](int kib) {
        int bytes = kib * 1024 - kBlockHeaderSize;
        return recordSize <= bytes && (o.keyFieldCount == 0 || 3 * (keyWidth + pxentry::TailSize) <= bytes);
    };
    if (o.blockSizeKiB) {
        if (o.blockSizeKiB < 1 || o.blockSizeKiB > 32) refuse("ブロックの大きさは 1 から 32 KiB です");
        if (!fits(o.blockSizeKiB))
            refuse(std::to_string(recordSize) + " バイトのレコードは " + std::to_string(o.blockSizeKiB) +
                   " KiB のブロックに収まりません");
        return o.blockSizeKiB;
    }
    for (int kib : {4, 16, 32})
        if (fits(kib)) return kib;
    refuse(std::to_string(recordSize) + " バイトのレコードは最大のブロック (32 KiB) にも収まりません");
}

// Descriptors, name pointers, the table name and the field names: the variable part every
// version has.
std::vector<uint8_t> commonVariablePart(const std::filesystem::path& db, const Schema& schema,
                                        const std::vector<std::string>& names, const CreateOptions& o,
                                        const text::Codec& codec) {
    std::vector<uint8_t> var;
    // Each field takes two bytes here, its type and then its size; the order of the fields is the
    // order of everything that follows.
    for (const auto& f : schema.fields) {
        var.push_back(uint8_t(f.type));
        var.push_back(f.sizeByte);
    }
    // The pointer area is only reserved and stays zero: 4 bytes and 4 more per field, so 16 bytes
    // for three fields.
    var.resize(var.size() + 4 + 4 * schema.fields.size(), 0);
    std::string tableName = codec.fromUtf8(db.filename().string());
    // The name fills a slot of fixed length, padded with zeros. Its length depends on the version,
    // so the position of the field names does too.
    tableName.resize(size_t(hdr::tableNameSlot(o.versionId)), '\0');
    var.insert(var.end(), tableName.begin(), tableName.end());
    for (const auto& name : names) {
        var.insert(var.end(), name.begin(), name.end());
        var.push_back(0);
    }
    return var;
}

// Returns the complete header with no data blocks. `names` must already be in the table's code
// page, while the path is encoded here. createTable writes the bytes as they are; entryTableHeader
// patches them first.
std::vector<uint8_t> buildHeader(const std::filesystem::path& db, const Schema& schema,
                                 const std::vector<std::string>& names, const CreateOptions& o, int blockKiB,
                                 const text::Codec& codec) {
    const size_t n = schema.fields.size();
    const bool extension = o.versionId >= kFirstVersion4;
    const size_t start = extension ? hdr::ExtensionEnd : hdr::FixedEnd;
    std::vector<uint8_t> var = commonVariablePart(db, schema, names, o, codec);
    // Taken before the numbers are appended, so it is the offset of the first one from the start
    // of the header.
    const size_t fieldNumbers = start + var.size();
    if (extension) {
        // The numbers run from 1 to n as 16-bit values, low byte first. The sort order's name
        // follows them directly.
        for (size_t i = 1; i <= n; ++i) {
            var.push_back(uint8_t(i));
            var.push_back(uint8_t(i >> 8));
        }
        var.insert(var.end(), o.sortOrderName.begin(), o.sortOrderName.end());
        var.push_back(0);
    }
    const size_t used = start + var.size();
    // 3.0 headers end where their content does; later ones fill whole 2 KiB units.
    const size_t headerSize = o.versionId == 3 ? used : (used + 2047) / 2048 * 2048;
    // Header sizes are stored in 16 bits. 0xF800 is 31 units of 2 KiB, the last whole unit that
    // fits; 32 units would be 65536 and wrap to 0.
    if (headerSize > 0xF800) refuse("フィールド名がテーブルのヘッダに収まりません");

    std::vector<uint8_t> h(headerSize, 0);
    putLe16(&h[hdr::RecordSize], uint16_t(schema.recordSize()));
    putLe16(&h[hdr::HeaderSize], uint16_t(headerSize));
    h[hdr::FileTypeByte] = uint8_t(o.keyFieldCount ? FileType::KeyedTable : FileType::UnkeyedTable);
    h[hdr::BlockSizeKiB] = uint8_t(blockKiB);
    putLe16(&h[hdr::Counter12], 3);
    putLe16(&h[hdr::FieldCount], uint16_t(n));
    putLe16(&h[hdr::KeyFieldCount], uint16_t(o.keyFieldCount));
    h[hdr::SortOrder] = o.sortOrder;
    h[hdr::ChangeCount1] = 2;
    h[hdr::ChangeCount2] = 1;
    h[hdr::VersionId] = o.versionId;
    h[hdr::Constant3E] = 0x1F;
    h[hdr::Constant3E + 1] = 0x0F;
    if (extension) {
        // The password checksum moves to the extension, which says "none".
        putLe32(&h[hdr::Encryption1], hdr::ExtendedEncryptionMark);
        // The size before rounding: content of 300 bytes gives 300 here and 2048 in HeaderSize.
        // entryTableHeader uses it to find the free space behind the content.
        putLe16(&h[hdr::RealHeaderSize], uint16_t(used));
        h[hdr::Constant56] = 0x20;
        putLe16(&h[hdr::FileVerId2], 0x0100 | o.versionId);
        putLe16(&h[hdr::FileVerId3], 0x0100 | o.versionId);
        putLe32(&h[hdr::UpdateTime], uint32_t(std::time(nullptr)));
        putLe16(&h[hdr::HiFieldId], uint16_t(n + 1));
        // Stored relative to FixedEnd, not to the start of the header; entryTableHeader adds
        // FixedEnd again to find the numbers.
        putLe16(&h[hdr::HiFieldIdInfo], uint16_t(fieldNumbers - hdr::FixedEnd));
        // A stored value of 0 is kept as 0, since value_or looks only at whether one was given.
        // The text itself is encoded with `codec` either way.
        putLe16(&h[hdr::CodePage], uint16_t(o.storedCodePage.value_or(o.codePage)));
        h[hdr::Constant6C] = 1;
        h[hdr::Constant6C + 1] = 1;
        putLe16(&h[hdr::HeaderUsed], uint16_t(used - hdr::HeaderUsedBias));
    }
    std::memcpy(&h[start], var.data(), var.size());
    return h;
}

// A bare file name such as "ORDERS.DB" has an empty parent path, which cannot be listed as a
// folder; "." can.
std::filesystem::path folderOf(const std::filesystem::path& db) {
    return db.parent_path().empty() ? std::filesystem::path(".") : db.parent_path();
}

}  // namespace

// The caller must hold the creation lock of the name. The order matters: recovery may take away a
// half-made table, only then can the listing tell whether the name is free, and only a free name
// may have its remaining files deleted.
void prepareForNewTable(const std::filesystem::path& db, const EngineContext& context) {
    const auto folder = folderOf(db);
    const std::string stem = db.stem().string();
    // A new table's journal that its creator left when it died takes away what it made.
    for (const auto& p : tableFiles(folder, stem))
        if (text::equalIgnoreCase(p.extension().string(), ".db-journal")) {
            auto table = p;
            // The first three characters of the extension restore the table's own in its original
            // case: ".DB-journal" gives ".DB", ".db-journal" gives ".db".
            recoverJournal(table.replace_extension(p.extension().string().substr(0, 3)), context);
        }
    for (const auto& t : listTables(folder))
        if (text::equalIgnoreCase(t.name, stem))
            throw TableExistsError("テーブルを作成できません: " + t.path.string() + " が既にあります");
    if (auto inTheWay = lockFileInTheWay(db)) throw BusyError(foreignLockMessage(db, *inTheWay));
    // Deletes each file of the name other than the .DB, so it must not run before the checks
    // above: for an existing table these would be its index and blobs.
    clearLeftovers(folder, stem, context);
    clearDeadScratchFolders(folder, stem, context);
}

const std::vector<int>& offeredBlockSizes() {
    // Static, so the reference handed out stays valid after the call.
    static const std::vector<int> sizes = {1, 2, 4, 16, 32};
    return sizes;
}

std::string offeredBlockSizesText() {
    std::string text;
    for (int kib : offeredBlockSizes()) text += (text.empty() ? "" : ", ") + std::to_string(kib);
    return text;
}

// Version 11 with 16 KiB gives 12, and version 11 with 4 KiB stays 11. Version 5 with 16 KiB
// throws, as does a size of 8, which is not in the list.
uint8_t versionForBlockSize(uint8_t versionId, int kib) {
    const auto& sizes = offeredBlockSizes();
    if (std::find(sizes.begin(), sizes.end(), kib) == sizes.end())
        throw ValueError("ブロックの大きさ " + std::to_string(kib) + " KiB は使えません（" + offeredBlockSizesText() +
                         " KiB のどれかです）");
    if (kib <= kLargestSmallBlock) return versionId;
    if (versionId < kFirstVersion5)
        throw ValueError(versionName(versionId) + " 形式のテーブルのブロックは " + std::to_string(kLargestSmallBlock) +
                         " KiB までです");
    return std::max(versionId, kVersion7);
}

bool versionHolds(uint8_t versionId, FieldType type) {
    switch (type) {
        case FieldType::Alpha:
        case FieldType::Date:
        case FieldType::Short:
        case FieldType::Number:
        case FieldType::Currency:
            return true;
        case FieldType::Memo:
        case FieldType::Binary:
        case FieldType::FormattedMemo:
        case FieldType::Ole:
        case FieldType::Graphic:
            return versionId >= kFirstVersion4;
        default:
            return versionId >= kFirstVersion5;
    }
}

void createTable(const std::filesystem::path& db, std::vector<Field> fields, const CreateOptions& o,
                 const EngineContext& context) {
    if (!text::isSupportedCodePage(o.codePage))
        refuse("コードページ " + std::to_string(o.codePage) + " には対応していません");
    if (o.versionId < 3 || o.versionId > 12)
        refuse("バージョン番号 " + std::to_string(o.versionId) + " が 3 から 12 の範囲にありません");
    text::Codec codec(o.codePage);
    // The checks run in this order because each relies on the one before: the codec needs a
    // supported code page, the name slot a valid version, and the sums below the normalised field
    // sizes.
    checkTableName(db, codec, size_t(hdr::tableNameSlot(o.versionId)));
    checkFields(fields, o, codec);
    Schema schema{fields, o.keyFieldCount};
    int keyWidth = 0;
    for (int i = 0; i < o.keyFieldCount; ++i) keyWidth += fields[size_t(i)].width();
    const int blockKiB = chooseBlockSize(o, schema.recordSize(), keyWidth);
    // A record too big for 4 KiB blocks gets the larger blocks of a 7.x table.
    CreateOptions kind = o;
    // With version 11 and no size asked for, a 5000-byte record leads to 16 KiB blocks and version
    // 12. The header and the index below must therefore use `kind`, not `o`.
    if (!o.blockSizeKiB && blockKiB > kLargestSmallBlock && o.versionId >= kFirstVersion5)
        kind.versionId = std::max(o.versionId, kVersion7);
    std::vector<std::string> names;
    for (const auto& f : fields) names.push_back(codec.fromUtf8(f.name));

    std::vector<uint8_t> header = buildHeader(db, schema, names, kind, blockKiB, codec);
    // Declared before the transaction, so it is released after it: the name stays locked from the
    // check in prepareForNewTable until the files are committed.
    CreationLock lock(folderOf(db), db.stem().string(), context);
    prepareForNewTable(db, context);
    Transaction tx(db, context);
    int dbFile = tx.addFile(db, true);
    tx.write(dbFile, 0, header.data(), header.size());
    if (o.keyFieldCount) {
        // Filled by hand from the header just built, because the table is not committed yet and
        // there is no file to read it from.
        TableHeader th;
        th.bytes = header;
        th.blockSizeKiB = uint8_t(blockKiB);
        th.versionId = kind.versionId;
        th.schema = schema;
        auto px = db;
        int pxFile = tx.addFile(px.replace_extension(".PX"), true);
        // The empty list stands for the data blocks, of which a new table has none.
        writePrimaryIndex(tx, pxFile, th, {}, newPrimaryIndexHeader(th));
    }
    // However many blob fields there are, they share one .MB file.
    bool blobs = false;
    for (const auto& f : fields) blobs |= isBlobType(f.type);
    if (blobs) {
        auto mb = db;
        BlobStore store(tx, tx.addFile(mb.replace_extension(".MB"), true));
    }
    tx.commit();
}

}  // namespace pdx

namespace pdx {
namespace {

constexpr size_t kMaxIndexFields = 16;  // paradox-format.md §10: up to 16 fields per index
constexpr uint16_t kHintField = 1;      // the one field after the table's key fields

[[noreturn]] void refuseIndex(const std::filesystem::path& db, const std::string& what) {
    throw ValueError(db.filename().string() + " の索引を作成できません: " + what);
}

// Returns zero-based field positions in the order the names were given, which becomes the order of
// the index key. Matching ignores ASCII case, and stored names are decoded lossily so that an odd
// byte in one does not stop the search.
std::vector<int> indexedFields(const std::filesystem::path& db, const TableHeader& t, const text::Codec& codec,
                               const std::vector<std::string>& names) {
    if (names.empty() || names.size() > kMaxIndexFields) refuseIndex(db, "索引のフィールドは 1 から 16 個です");
    std::vector<int> found;
    for (const auto& name : names) {
        int at = -1;
        for (size_t i = 0; i < t.schema.fields.size() && at < 0; ++i)
            if (text::equalIgnoreCase(codec.toUtf8Lossy(t.schema.fields[i].name), name)) at = int(i);
        if (at < 0) refuseIndex(db, "フィールド「" + name + "」がありません");
        if (isBlobType(t.schema.fields[size_t(at)].type))
            refuseIndex(db, "フィールド「" + name + "」はメモ・バイナリなので索引にできません");
        // Compares positions rather than names, so the same field spelled in two different cases
        // is still found.
        if (std::find(found.begin(), found.end(), at) != found.end())
            refuseIndex(db, "フィールド「" + name + "」が 2 回あります");
        found.push_back(at);
    }
    return found;
}

// Always two digits, so field 3 gives "03" and field 26 gives "1A". Only the low 8 bits are used,
// enough for the 255 fields a table can have.
std::string hexDigits(int n) {
    const char* digits = "0123456789ABCDEF";
    return {digits[(n >> 4) & 0xF], digits[n & 0xF]};
}

// The entry table's file: .Xnn by the field's number, or the first .XGn no file of the table has.
std::filesystem::path entryTablePath(const std::filesystem::path& db, const std::vector<int>& fields, bool composite) {
    auto taken = [&](const std::string& ext) {
        for (const auto& p : companionFiles(db))
            if (text::equalIgnoreCase(p.extension().string(), ext)) return true;
        return false;
    };
    auto x = db;
    if (!composite) {
        x.replace_extension(".X" + hexDigits(fields[0] + 1));
        if (taken(x.extension().string()))
            refuseIndex(db, std::to_string(fields[0] + 1) + " 番目のフィールドの索引 " + x.filename().string() +
                                " が既にあります");
        return x;
    }
    // Tries 36 names from .XG0 to .XGZ, so a number freed by a deleted index is used again.
    for (char c : std::string("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        if (!taken(std::string(".XG") + c)) return x.replace_extension(std::string(".XG") + c);
    refuseIndex(db, "複合索引 (.XGn) の名前が残っていません");
}

// The header of an empty entry table: a keyed table of the indexed fields, the table's key and
// the block hint, keyed by all but the hint, whose field numbers name the indexed fields.
std::vector<uint8_t> entryTableHeader(const std::filesystem::path& x, const TableHeader& t, const text::Codec& codec,
                                      const std::vector<int>& fields, const std::string& name) {
    // For an index on field 3 of a table with one key field, the entry is field 3, field 1 and the
    // hint; the first two form its key. Including the table's key keeps entries with equal indexed
    // values distinct.
    std::vector<Field> entry;
    for (int f : fields) entry.push_back(t.schema.fields[size_t(f)]);
    for (int k = 0; k < t.schema.keyFieldCount; ++k) entry.push_back(t.schema.fields[size_t(k)]);
    entry.push_back(Field{"Blk Num", FieldType::Short, 2});
    std::vector<std::string> names;
    // These names come from the table's header and are already in its code page, so they must not
    // be encoded again.
    for (const auto& f : entry) names.push_back(f.name);
    const Schema schema{entry, int(entry.size()) - int(kHintField)};
    CreateOptions o;
    o.keyFieldCount = schema.keyFieldCount;
    o.versionId = t.versionId;
    o.codePage = t.codePage;
    o.storedCodePage = t.codePage;
    o.sortOrder = t.sortOrder;
    o.sortOrderName = t.sortOrderName;
    // Entries use the table's own block size; if one does not fit, chooseBlockSize refuses instead
    // of moving to a larger block.
    o.blockSizeKiB = t.blockSizeKiB;
    int keyWidth = 0;
    for (int i = 0; i < schema.keyFieldCount; ++i) keyWidth += entry[size_t(i)].width();
    std::vector<uint8_t> h = buildHeader(x, schema, names, o, chooseBlockSize(o, schema.recordSize(), keyWidth), codec);
    const bool composite = !name.empty();
    h[hdr::FileTypeByte] = uint8_t(composite ? FileType::IncrementingCompositeEntries : FileType::IncrementingEntries);
    h[hdr::IndexedField] = uint8_t(fields[0] + 1);
    uint8_t* numbers = &h[hdr::FixedEnd + le16(&h[hdr::HiFieldIdInfo])];
    // Replaces the 1 to n that buildHeader wrote. In the example of field 3 with one key field the
    // numbers become 3, 2, 3: the indexed field by its number in the table, the others by their
    // position in the entry.
    for (size_t i = 0; i < entry.size(); ++i)
        putLe16(numbers + 2 * i, uint16_t(i < fields.size() ? fields[i] + 1 : int(i) + 1));
    // The index name goes into the zero padding behind the content, so its terminator is already
    // there and only has to be counted: 300 bytes used and a 5-byte name make 306. Both size
    // fields have to follow.
    if (composite) {
        size_t used = le16(&h[hdr::RealHeaderSize]);
        const std::string encoded = codec.fromUtf8(name);
        if (used + encoded.size() + 1 > h.size()) refuseIndex(x, "索引の名前「" + name + "」が長すぎます");
        std::memcpy(&h[used], encoded.data(), encoded.size());
        used += encoded.size() + 1;
        putLe16(&h[hdr::RealHeaderSize], uint16_t(used));
        putLe16(&h[hdr::HeaderUsed], uint16_t(used - hdr::HeaderUsedBias));
    }
    return h;
}

}  // namespace

// Works in two commits: first the empty entry table, then its contents. All refusals that depend
// on the arguments or the table come before the first, and a failure in the second removes the new
// files again.
std::filesystem::path createSecondaryIndex(const std::filesystem::path& db, const std::vector<std::string>& fields,
                                           const std::string& name, const EngineContext& context) {
    // Comes before the header is read, so that an interrupted commit is settled first and the
    // index is not planned on a half-written header.
    recoverJournal(db, context);
    const TableHeader t = readTableHeader(File(db));
    if (!t.isKeyed()) refuseIndex(db, "キーのないテーブルです");
    if (t.versionId < kFirstVersion4) refuseIndex(db, versionName(t.versionId) + " 形式のテーブルです");
    const text::Codec codec(t.textCodePage());
    const std::vector<int> indexed = indexedFields(db, t, codec, fields);
    if (indexed.size() > 1 && name.empty()) refuseIndex(db, "複数のフィールドの索引には名前が要ります");
    const std::filesystem::path x = entryTablePath(db, indexed, !name.empty());
    const std::vector<uint8_t> header = entryTableHeader(x, t, codec, indexed, name);
    { TableWriter check(db, context); }  // refuses a table that cannot be written before any file is made
    // The partner file differs only in the first letter of the extension, which is third from the
    // end: ".X03" becomes ".Y03" and ".XG0" becomes ".YG0".
    auto y = x.string();
    y[y.size() - 3] = 'Y';
    // Remembered so that the cleanup below deletes only a file this call brought about, not one
    // that was there before.
    const bool yWasThere = std::filesystem::exists(y);
    {
        // The inner block ends the transaction before a TableWriter opens the same table.
        Transaction tx(db, context);
        tx.write(tx.addFile(x, true), 0, header.data(), header.size());
        tx.commit();
    }
    try {
        TableWriter w(db, context);
        w.rebuildIndexes();
        w.commit();
    } catch (...) {
        // By now the writer has been destroyed by unwinding. The error code overloads keep a
        // failed removal from throwing and hiding the original error.
        std::error_code ec;
        std::filesystem::remove(x, ec);
        if (!yWasThere) std::filesystem::remove(y, ec);
        throw;
    }
    return x;
}

}  // namespace pdx
