/*
 * Reads, builds, orders and rewrites the entry tables behind a table's secondary indexes.
 * readSecondaryIndex matches an entry table's header with the table's fields and returns a
 * SecondaryIndex, from which the other functions take the field list, the directions and the
 * collation. For a rebuild, recordEntries makes one byte string per record through secondaryEntry,
 * sortEntries orders them, and writeSecondaryIndex lays them out in chained blocks and passes one
 * leaf per block to writePrimaryIndex for the .Y. Single comparisons and whole sorts both go
 * through compareEntries, and where the collation cannot tell an order they throw instead of
 * guessing.
 */
#include "engine/paradox/table/secondary_index.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/error.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/primary_index.h"
#include "engine/paradox/table/table.h"
#include "engine/text/ascii.h"
#include "engine/text/codepage.h"

namespace pdx {
namespace {

// Top bit of a stored field number. It has to be masked off before the number is used: 0x8003 is
// field 3, descending.
constexpr uint16_t kDescendingBit = 0x8000;
constexpr uint8_t kCaseInsensitiveFlag = 0x01;
constexpr int kHintSize = 2;
constexpr int kUnkeyedTail = 3;  // Tup No, Blk Num, Tup Offset

// Being noreturn, this lets resolveField end in a call to it without a return value.
[[noreturn]] void bad(const std::filesystem::path& x, const std::string& what) {
    throw FormatError(x.filename().string() + ": " + what);
}

// Names are left out on purpose: a renamed field still holds the same bytes, while another type or
// size would break the entry layout.
bool sameField(const Field& a, const Field& b) {
    return a.type == b.type && a.sizeByte == b.sizeByte;
}

// The table field that indexed field `i` of the entry table stands for: by the stored field
// number, or by name when the number names a field of another type (a table restructured after
// the index was made).
int resolveField(const std::filesystem::path& x, const TableHeader& xh, const TableHeader& table, size_t i,
                 bool& descending) {
    const Field& f = xh.schema.fields[i];
    // Where the number array is too short, the first field falls back to the single header byte,
    // which cannot carry the descending bit, and later fields get 0. A 0 becomes n = -1 below,
    // which fails the range test and leads to the search by name.
    uint16_t number = i < xh.fieldNumbers.size() ? xh.fieldNumbers[i] : (i == 0 ? xh.bytes[hdr::IndexedField] : 0);
    descending = (number & kDescendingBit) != 0;
    int n = int(number & ~kDescendingBit) - 1;
    if (n >= 0 && size_t(n) < table.schema.fields.size() && sameField(table.schema.fields[size_t(n)], f)) return n;
    // The direction taken from the stored number stays in force even when the field itself is
    // found by name here.
    for (size_t j = 0; j < table.schema.fields.size(); ++j)
        if (text::equalIgnoreCase(table.schema.fields[j].name, f.name) && sameField(table.schema.fields[j], f))
            return int(j);
    bad(x, "索引のフィールド " + std::to_string(i + 1) + "（「" + f.name + "」, " + fieldTypeName(f.type) +
               "）がテーブルのフィールドにありません");
}

}  // namespace

SecondaryIndex readSecondaryIndex(const std::filesystem::path& db, const std::filesystem::path& x,
                                  const TableHeader& table) {
    SecondaryIndex idx;
    idx.entriesPath = x;
    idx.header = readIndexFileHeader(File(x));
    const TableHeader& xh = idx.header;
    // A .Y header can be parsed as well, but its blocks hold index entries and not the fields
    // checked below, so it is turned away first.
    if (xh.isBlockIndex()) bad(x, "索引項目の表ではなく、その上の索引です");
    // indexPath stays empty when no .Y is found, which secondaryIndexHeader takes as the sign to
    // make a new header.
    if (auto y = findCompanion(db, indexPathFor(x).extension().string())) idx.indexPath = *y;
    idx.unkeyedTable = !table.isKeyed();
    const size_t nf = xh.schema.fields.size();
    // Fields after the indexed ones: the table's key and the hint, or the fixed three for an
    // unkeyed table. With a two-field table key the tail is 3, so an entry table of 5 fields
    // indexes 2, and one of 3 fields is refused because it would index none.
    const size_t tail = idx.unkeyedTable ? kUnkeyedTail : size_t(table.schema.keyFieldCount) + 1;
    if (nf <= tail) bad(x, "フィールドが " + std::to_string(nf) + " 個しかなく、このテーブルの索引には足りません");
    const size_t count = nf - tail;
    // All fields but the last must be key fields. The leaf keys cut in writeSecondaryIndex rely on
    // this, as they are the record without its hint.
    if (size_t(xh.schema.keyFieldCount) != nf - 1)
        bad(x, "キーのフィールドが " + std::to_string(xh.schema.keyFieldCount) + " 個で、" + std::to_string(nf - 1) +
                   " 個ではありません");
    // fields and descending grow together, so slot i of both describes indexed field i.
    // compareEntries walks them side by side.
    for (size_t i = 0; i < count; ++i) {
        bool desc = false;
        idx.fields.push_back(resolveField(x, xh, table, i, desc));
        idx.descending.push_back(desc);
    }
    // The key fields must match the table's in type and size, since secondaryEntry copies the key
    // bytes from the record unconverted.
    if (!idx.unkeyedTable)
        for (int k = 0; k < table.schema.keyFieldCount; ++k)
            if (!sameField(xh.schema.fields[count + size_t(k)], table.schema.fields[size_t(k)]))
                bad(x, "フィールド " + std::to_string(count + size_t(k) + 1) + " がテーブルのキー「" +
                           table.schema.fields[size_t(k)].name + "」と合いません");
    // The block number is the last field for a keyed table, but the middle one of the three tail
    // fields for an unkeyed table, hence nf - 2.
    const Field& hint = xh.schema.fields[nf - (idx.unkeyedTable ? 2 : 1)];
    if (hint.type != FieldType::Short) bad(x, "ブロックの手がかりが Short のフィールドではありません");
    // The size test guards the read: a header too short to hold this byte counts as
    // case-sensitive.
    idx.caseInsensitive = xh.bytes.size() > hdr::RefIntegrity && (xh.bytes[hdr::RefIntegrity] & kCaseInsensitiveFlag);
    idx.collation = Collation::forHeader(table);
    return idx;
}

bool SecondaryIndex::incrementing() const {
    return header.fileType == FileType::IncrementingEntries ||
           header.fileType == FileType::IncrementingCompositeEntries;
}

// Looks at the indexed fields only. Text in the table's key is covered separately by ordersText.
bool SecondaryIndex::hasTextField(const TableHeader& table) const {
    for (int f : fields)
        if (table.schema.fields[size_t(f)].type == FieldType::Alpha) return true;
    return false;
}

std::vector<std::filesystem::path> secondaryIndexFiles(const std::filesystem::path& db) {
    std::vector<std::filesystem::path> xs;
    for (const auto& p : companionFiles(db)) {
        std::string ext = p.extension().string();
        // Both entry tables and the indexes over them can carry a secondary extension; the letter
        // after the dot keeps the X files and drops the Y ones.
        if (isSecondaryIndexExtension(ext) && (ext[1] == 'x' || ext[1] == 'X')) xs.push_back(p);
    }
    std::sort(xs.begin(), xs.end());
    return xs;
}

// The first index that cannot be read throws out of the loop, so the caller gets either the full
// list or none of it.
std::vector<SecondaryIndex> findSecondaryIndexes(const std::filesystem::path& db, const TableHeader& table) {
    std::vector<SecondaryIndex> found;
    for (const auto& x : secondaryIndexFiles(db)) found.push_back(readSecondaryIndex(db, x, table));
    return found;
}

// Joins the indexed values, the key and the hint into one record of the entry table. `offsets`
// gives each table field's start within `raw`. compareEntries cuts the string up again by the same
// field widths, so the two must change together.
std::string secondaryEntry(const SecondaryIndex& index, const TableHeader& table, const std::vector<int>& offsets,
                           std::string_view raw, uint16_t block) {
    std::string e;
    for (int f : index.fields) {
        const Field& field = table.schema.fields[size_t(f)];
        std::string v(raw.substr(size_t(offsets[size_t(f)]), size_t(field.width())));
        // Only a..z are changed here; bytes above 0x7F stay as they are, and checkCapitals decides
        // whether the index may hold them.
        if (index.caseInsensitive && field.type == FieldType::Alpha)
            for (char& c : v)
                if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        e += v;
    }
    // The key fields stand first in a record, so the key is its first keyWidth bytes. They are
    // copied without capitals, even in a case-insensitive index.
    int keyWidth = 0;
    for (int k = 0; k < table.schema.keyFieldCount; ++k) keyWidth += table.schema.fields[size_t(k)].width();
    e.append(raw.substr(0, size_t(keyWidth)));
    // Stored big-endian with the sign bit flipped, so that comparing bytes gives numeric order:
    // block 3 becomes 0x8003, written as 80 03.
    uint16_t hint = uint16_t(block ^ 0x8000);
    e += char(hint >> 8);
    e += char(hint & 0xFF);
    return e;
}

namespace {

// Where two entries first differ in order, and the table field there.
struct EntryOrder {
    // When this is unknown, field names a real table field, which refuseOrder needs for its
    // message. A field of -1 means the entries are equal or differ only in the bytes after the
    // compared fields.
    Collation::Result result;
    int field = -1;
};

// The indexed fields, in the index's directions, then the table's key fields ascending, then
// the rest (the hint) by its bytes.
EntryOrder compareEntries(const SecondaryIndex& index, const TableHeader& table, const Collation& collation,
                          std::string_view a, std::string_view b) {
    // Shared by all calls of the lambda below, each of which moves it past one field in both
    // entries. The fields must therefore be compared in storage order, with none skipped.
    size_t pos = 0;
    auto compare = [&](int f, bool descending) -> std::optional<EntryOrder> {
        const Field& field = table.schema.fields[size_t(f)];
        const size_t w = size_t(field.width());
        Collation::Result r = collation.compareField(field.type, a.substr(pos, w), b.substr(pos, w));
        pos += w;
        // Tested before the order, so that an undecided pair is reported to the caller and not
        // taken as equal, which would let a later field decide.
        if (r.unknown) return EntryOrder{r, f};
        if (r.order != 0) return EntryOrder{{descending ? -r.order : r.order, std::nullopt}, f};
        return std::nullopt;
    };
    for (size_t i = 0; i < index.fields.size(); ++i)
        if (auto o = compare(index.fields[i], index.descending[i])) return *o;
    if (!index.unkeyedTable)
        for (int k = 0; k < table.schema.keyFieldCount; ++k)
            if (auto o = compare(k, false)) return *o;
    const int c = a.substr(pos).compare(b.substr(pos));
    return {{c < 0 ? -1 : c > 0 ? 1 : 0, std::nullopt}, -1};
}

const Collation& byteOrder() {
    static const Collation bytes = Collation::bytes();
    return bytes;
}

// The reference points into `index` or to the static byte order, so it must not outlive `index`.
const Collation& collationOf(const SecondaryIndex& index) {
    return index.collation ? *index.collation : byteOrder();
}

// Shows raw bytes of the table's text as the user reads them.
std::string shown(const TableHeader& table, std::string_view raw) {
    // Used while building error messages, so a code page that cannot be handled must not raise a
    // second error. The bytes are then written in hex: 0xE9 gives the text 0xE9.
    try {
        return text::Codec(table.textCodePage()).toUtf8Lossy(std::string(raw));
    } catch (const Error&) {
        std::string hex;
        for (unsigned char c : raw)
            hex += "0x" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
        return hex;
    }
}

// Call only with a result whose unknown is set, since it is dereferenced at once.
[[noreturn]] void refuseOrder(const SecondaryIndex& index, const TableHeader& table, const EntryOrder& o) {
    const Collation::Unknown u = *o.result.unknown;
    throw CollationError(index.fileName() + ": 並び順「" + collationOf(index).name() + "」での文字「" +
                         shown(table, std::string(1, char(u.a))) + "」と「" + shown(table, std::string(1, char(u.b))) +
                         "」の前後は確かめられていないため、フィールド「" +
                         shown(table, table.schema.fields[size_t(o.field)].name) + "」の項目の位置を決められません");
}

// A case-insensitive index keeps a value's capitals as the original program would only where
// that program is known to leave the bytes above 0x7F alone.
void checkCapitals(const SecondaryIndex& index, const TableHeader& table, std::string_view entry) {
    // Expects an entry as secondaryEntry builds it. Key fields are not looked at, because their
    // bytes are never put in capitals.
    if (!index.caseInsensitive || collationOf(index).capitalizesOnlyAscii()) return;
    size_t pos = 0;
    for (int f : index.fields) {
        const Field& field = table.schema.fields[size_t(f)];
        const size_t w = size_t(field.width());
        if (field.type == FieldType::Alpha)
            for (char c : entry.substr(pos, w))
                if (uint8_t(c) > 0x7F)
                    throw CollationError(index.fileName() + ": 大文字と小文字を区別しない索引で、並び順「" +
                                         collationOf(index).name() + "」での文字「" + shown(table, std::string(1, c)) +
                                         "」の大文字は確かめられていないため、フィールド「" + shown(table, field.name) +
                                         "」の項目を作れません");
        pos += w;
    }
}

// Adds the table's key fields to hasTextField, since they break ties between equal indexed values
// and so bring the sort order into play too.
bool ordersText(const SecondaryIndex& index, const TableHeader& table) {
    if (index.hasTextField(table)) return true;
    for (int k = 0; !index.unkeyedTable && k < table.schema.keyFieldCount; ++k)
        if (table.schema.fields[size_t(k)].type == FieldType::Alpha) return true;
    return false;
}

}  // namespace

// Equal entries give false, as a strict ordering needs. Capitals are checked first, so an entry
// with a doubtful capital throws even when the order could be told without it.
bool entryBefore(const SecondaryIndex& index, const TableHeader& table, std::string_view a, std::string_view b) {
    checkCapitals(index, table, a);
    checkCapitals(index, table, b);
    const EntryOrder o = compareEntries(index, table, collationOf(index), a, b);
    if (o.result.unknown) refuseOrder(index, table, o);
    return o.result.order < 0;
}

// Sorted as far as the sort order tells and by the bytes beyond (each order it knows is that of
// the bytes, so the two agree); then every pair of neighbours must be one whose order it tells,
// which makes the whole order its order.
void sortEntries(const SecondaryIndex& index, const TableHeader& table, std::vector<std::string>& entries) {
    const Collation& collation = collationOf(index);
    std::sort(entries.begin(), entries.end(), [&](const std::string& a, const std::string& b) {
        EntryOrder o = compareEntries(index, table, collation, a, b);
        // Throwing here would refuse pairs that may not end up side by side. Byte order stands in
        // for now, and the loop below judges the final neighbours.
        if (o.result.unknown) o = compareEntries(index, table, byteOrder(), a, b);
        return o.result.order < 0;
    });
    // With no text to order, or with plain byte order and no capitals made, there is nothing left
    // to verify.
    if (!ordersText(index, table) || (collation.isByteOrder() && !index.caseInsensitive)) return;
    // The first entry has no neighbour before it but still needs its capitals checked, so a list
    // of one can throw. On a throw, `entries` has already been reordered.
    for (size_t i = 0; i < entries.size(); ++i) {
        checkCapitals(index, table, entries[i]);
        if (i == 0) continue;
        const EntryOrder o = compareEntries(index, table, collation, entries[i - 1], entries[i]);
        if (o.result.unknown) refuseOrder(index, table, o);
    }
}

std::vector<std::string> recordEntries(const Table& table, const SecondaryIndex& index) {
    Table::ReadScope scope(table);
    std::vector<std::string> entries;
    entries.reserve(size_t(table.recordCount()));
    for (const BlockInfo& b : table.blocks())
        for (uint32_t i = 0; i < b.records; ++i)
            entries.push_back(
                secondaryEntry(index, table.header(), table.offsets(), table.rawRecord(b.firstRecord + i), b.number));
    return entries;
}

std::vector<std::string> buildEntries(const Table& table, const SecondaryIndex& index) {
    std::vector<std::string> entries = recordEntries(table, index);
    sortEntries(index, table.header(), entries);
    return entries;
}

std::vector<std::string> readEntries(const SecondaryIndex& index) {
    File file(index.entriesPath);
    // Read afresh from the file, so the chain is judged by the header now stored and not by the
    // copy in `index`.
    const TableHeader h = readIndexFileHeader(file);
    std::vector<std::string> entries;
    std::set<uint16_t> seen;
    const uint64_t blockSize = uint64_t(h.blockSize());
    // Block numbers start at 1 and 0 ends the chain. With a record count of 0 the chain is not
    // followed at all.
    for (uint16_t n = h.recordCount ? h.firstBlock : 0; n != 0;) {
        // The set of visited numbers stops a chain that loops back on itself, which would
        // otherwise never end.
        if (n > h.fileBlocks || !seen.insert(n).second)
            bad(index.entriesPath, "ブロック " + std::to_string(n) + " でブロックの連なりが壊れています");
        // Block 1 starts right after the header, hence n - 1. The sum is made in 64 bits so that a
        // large block number cannot overflow it.
        const uint64_t off = h.headerSize + uint64_t(n - 1) * blockSize;
        if (off + blockSize > file.size())
            bad(index.entriesPath, "ブロック " + std::to_string(n) + " がファイルの終わりを越えています");
        std::string block(size_t(blockSize), '\0');
        file.read(off, block.size(), block.data());
        const auto* b = reinterpret_cast<const uint8_t*>(block.data());
        // A signed byte offset of the last record, not a count. With 20-byte records, 40 means
        // three records, at 0, 20 and 40. One record size below zero means an empty block, for
        // which the loop below does not run.
        int last = int16_t(le16(b + blk::LastRecord));
        if (last < -int(h.recordSize) || last % h.recordSize != 0 ||
            size_t(last) + h.recordSize + kBlockHeaderSize > blockSize)
            bad(index.entriesPath, "ブロック " + std::to_string(n) + " のレコード数が壊れています");
        for (int at = 0; at <= last; at += h.recordSize)
            entries.push_back(block.substr(size_t(kBlockHeaderSize + at), h.recordSize));
        n = le16(b + blk::Next);
    }
    // Catches a chain that ends too early or runs on too long though each of its blocks looked
    // sound.
    if (entries.size() != h.recordCount)
        bad(index.entriesPath, "ブロックには " + std::to_string(entries.size()) + " 項目あり、ヘッダの " +
                                   std::to_string(h.recordCount) + " 項目と合いません");
    return entries;
}

std::vector<uint8_t> secondaryIndexHeader(const SecondaryIndex& index) {
    // A .Y is made from the entries alone: one whose header is damaged is made anew, as a
    // missing one is, and the table it serves is not left unwritable for it.
    if (!index.indexPath.empty()) {
        try {
            return readIndexFileHeader(File(index.indexPath)).bytes;
        } catch (const FormatError&) {}
    }
    // This makes a .PX header for the entry table, so the file type has to be replaced with that
    // of a secondary index. Only a FormatError leads here from an existing .Y; other errors pass
    // to the caller.
    std::vector<uint8_t> h = newPrimaryIndexHeader(index.header);
    const bool composite = index.header.fileType == FileType::CompositeEntries ||
                           index.header.fileType == FileType::IncrementingCompositeEntries;
    h[hdr::FileTypeByte] = uint8_t(composite ? FileType::CompositeIndex : FileType::SecondaryIndex);
    return h;
}

// Each entry must hold at least recordSize bytes, and the entries must already be in order: they
// are copied as given, and the first of each block becomes its leaf key.
void writeSecondaryIndex(Transaction& tx, int x, int y, SecondaryIndex& index, const TableHeader& table,
                         const std::vector<std::string>& entries, std::vector<uint8_t>& yHeader) {
    TableHeader& xh = index.header;
    const size_t rs = xh.recordSize;
    const size_t perBlock = size_t(xh.recordsPerBlock());
    // Rounded up: 101 entries at 50 per block take 3 blocks, holding 50, 50 and 1. No entries give
    // 0 blocks and an empty body.
    const size_t blocks = (entries.size() + perBlock - 1) / perBlock;
    // Block numbers are 16 bits wide. The test stands before the header is changed or anything is
    // written, so a refusal leaves both as they were.
    if (blocks > 65535) throw Error(index.fileName() + ": 索引に 65535 を超えるブロックが要ります");
    std::string body(blocks * size_t(xh.blockSize()), '\0');
    std::vector<IndexEntry> leaves;
    for (size_t b = 0; b < blocks; ++b) {
        auto* p = reinterpret_cast<uint8_t*>(body.data()) + b * size_t(xh.blockSize());
        size_t first = b * perBlock, end = std::min(entries.size(), first + perBlock);
        // Block b of the loop has number b + 1, so its next is b + 2 and its previous is b, which
        // is 0 for the first block.
        putLe16(p + blk::Next, b + 1 < blocks ? uint16_t(b + 2) : 0);
        putLe16(p + blk::Previous, uint16_t(b));
        // Offset of the last record, in the form readEntries expects: 50 records of 20 bytes give
        // 980.
        putLe16(p + blk::LastRecord, uint16_t(int16_t((int(end - first) - 1) * int(rs))));
        for (size_t i = first; i < end; ++i)
            std::memcpy(p + kBlockHeaderSize + (i - first) * rs, entries[i].data(), rs);
        // The hint is cut off because it is not part of the entry table's key.
        leaves.push_back({entries[first].substr(0, rs - kHintSize), uint16_t(b + 1), uint16_t(end - first)});
    }
    // The parsed fields and the raw bytes hold the same values and must change together: the bytes
    // go to the file, while writePrimaryIndex is given the parsed header.
    std::vector<uint8_t>& h = xh.bytes;
    xh.recordCount = uint32_t(entries.size());
    xh.fileBlocks = xh.blocksInUse = xh.lastBlock = uint16_t(blocks);
    xh.firstBlock = blocks ? 1 : 0;
    putLe32(&h[hdr::RecordCount], xh.recordCount);
    putLe16(&h[hdr::BlocksInUse], uint16_t(blocks));
    putLe16(&h[hdr::FileBlocks], uint16_t(blocks));
    putLe16(&h[hdr::FirstBlock], xh.firstBlock);
    putLe16(&h[hdr::LastBlock], uint16_t(blocks));
    putLe16(&h[hdr::MaxBlocks], uint16_t(blocks));
    putLe16(&h[hdr::FirstFreeBlock], 0);
    // An index in step with its table carries the table's second change counter; its own
    // first counter is what its .Y records, as a .PX records its table's.
    h[hdr::ChangeCount1] = uint8_t(std::max(2, (h[hdr::ChangeCount1] + 1) & 0xFF));
    // The first counter, set above, goes up by one and skips 0 and 1: 7 becomes 8, and 255 wraps
    // to 0 and is raised to 2.
    h[hdr::ChangeCount2] = table.bytes[hdr::ChangeCount2];
    tx.write(x, 0, h.data(), h.size());
    tx.write(x, xh.headerSize, body);
    // Cuts off the blocks left from a longer earlier version, which the new block count no longer
    // covers.
    tx.truncate(x, xh.headerSize + body.size());
    yHeader[hdr::IndexCounter] = 0;
    // Must come after the header update, as the .Y is written for the entry table's new counts and
    // counters.
    writePrimaryIndex(tx, y, xh, leaves, yHeader);
    // Hands the caller the header as it now stands in the transaction, at the same length, so a
    // later change can start from it.
    yHeader = std::vector<uint8_t>(yHeader.size());
    tx.read(y, 0, yHeader.size(), yHeader.data());
}

// An empty string means the index can be kept. The unkeyed case comes first because no entries can
// be built for it, whatever the sort order.
std::string unkeptReason(const SecondaryIndex& index, const TableHeader& table) {
    const std::string name = index.fileName();
    if (index.unkeyedTable) return name + " はキーのないテーブルの索引で、この版はその項目を作れません";
    if (index.hasTextField(table) && !Collation::forHeader(table))
        return name + " は文字列を照合順序「" + table.sortOrderName + "」で並べる索引で、この版はその順序を保てません";
    return {};
}

std::filesystem::path indexPathFor(const std::filesystem::path& entries) {
    std::string ext = entries.extension().string();
    // Only the first letter changes, in its own case: .x01 gives .y01 and .XG0 gives .YG0. An
    // extension with nothing after the dot is left alone.
    if (ext.size() > 1) ext[1] = ext[1] == 'x' ? 'y' : 'Y';
    return std::filesystem::path(entries).replace_extension(ext);
}

}  // namespace pdx
