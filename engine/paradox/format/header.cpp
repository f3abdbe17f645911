#include "engine/paradox/format/header.h"

#include <atomic>

#include <algorithm>

#include "engine/error.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/file.h"
#include "engine/text/ascii.h"
#include "engine/text/codepage.h"

namespace pdx {
namespace {

// Sequential reads inside the header bytes, failing with the file's name.
class HeaderCursor {
public:
    HeaderCursor(const std::vector<uint8_t>& bytes, size_t pos, const std::string& file)
        : bytes_(bytes), pos_(pos), file_(file) {}

    const uint8_t* take(size_t n, const char* what) {
        if (pos_ > bytes_.size() || n > bytes_.size() - pos_) fail(what);
        const uint8_t* p = bytes_.data() + pos_;
        pos_ += n;
        return p;
    }
    std::string takeString(const char* what) {
        size_t start = pos_;
        while (pos_ < bytes_.size() && bytes_[pos_] != 0) ++pos_;
        if (pos_ >= bytes_.size()) fail(what);
        ++pos_;
        return std::string(reinterpret_cast<const char*>(bytes_.data() + start), pos_ - start - 1);
    }
    size_t pos() const { return pos_; }

private:
    [[noreturn]] void fail(const char* what) const {
        throw FormatError(file_ + ": ヘッダが壊れています: " + what + "がヘッダの終わり (" +
                          std::to_string(bytes_.size()) + " バイト) を越えています");
    }
    const std::vector<uint8_t>& bytes_;
    size_t pos_;
    const std::string& file_;
};

[[noreturn]] void bad(const File& f, const std::string& what) {
    throw FormatError(f.displayName() + ": " + what);
}

void readFixedPart(const File& file, TableHeader& h, bool secondary) {
    const uint8_t* b = h.bytes.data();
    h.recordSize = le16(b + hdr::RecordSize);
    h.headerSize = le16(b + hdr::HeaderSize);
    h.blockSizeKiB = b[hdr::BlockSizeKiB];
    h.recordCount = le32(b + hdr::RecordCount);
    h.blocksInUse = le16(b + hdr::BlocksInUse);
    h.fileBlocks = le16(b + hdr::FileBlocks);
    h.firstBlock = le16(b + hdr::FirstBlock);
    h.lastBlock = le16(b + hdr::LastBlock);
    h.indexRoot = le16(b + hdr::IndexRoot);
    h.indexLevels = b[hdr::IndexLevels];
    h.sortOrder = b[hdr::SortOrder];
    h.versionId = b[hdr::VersionId];
    h.autoIncrement = le32(b + hdr::AutoIncrement);
    h.firstFreeBlock = le16(b + hdr::FirstFreeBlock);
    h.refIntegrity = b[hdr::RefIntegrity];

    uint8_t type = b[hdr::FileTypeByte];
    if (secondary ? (type < 3 || type > 8) : type > 2)
        bad(file, std::string(secondary ? "セカンダリインデックスではありません" : "Paradox のテーブルではありません") +
                      "（ファイルの種類 " + std::to_string(type) + "）");
    h.fileType = static_cast<FileType>(type);
    if (h.versionId < 3 || h.versionId > 12)
        bad(file, "ファイルのバージョン番号 " + std::to_string(h.versionId) + " を知りません");
    if (h.blockSizeKiB < 1 || h.blockSizeKiB > 32)
        bad(file, "ブロックの大きさ " + std::to_string(h.blockSizeKiB) + " KiB が 1 から 32 KiB の範囲にありません");
    if (h.headerSize < hdr::FixedEnd) bad(file, "ヘッダの大きさ " + std::to_string(h.headerSize) + " が小さすぎます");
    if (h.recordSize == 0 || h.recordSize > h.blockSize() - kBlockHeaderSize)
        bad(file, "レコードの大きさ " + std::to_string(h.recordSize) + " が " + std::to_string(h.blockSize()) +
                      " バイトのブロックに収まりません");
}

void readEncryption(TableHeader& h) {
    const uint8_t* b = h.bytes.data();
    uint32_t first = le32(b + hdr::Encryption1);
    h.encryptionKey = h.hasExtension() && first == hdr::ExtendedEncryptionMark ? le32(b + hdr::Encryption2) : first;
    h.encrypted = h.encryptionKey != 0;
}

void readFieldDescriptors(const File& file, TableHeader& h, HeaderCursor& cur, int count) {
    for (int i = 0; i < count; ++i) {
        const uint8_t* d = cur.take(2, "フィールドの記述");
        if (!isKnownFieldType(d[0]))
            bad(file, "フィールド " + std::to_string(i + 1) + " の型コード " + std::to_string(d[0]) + " を知りません");
        Field f;
        f.type = static_cast<FieldType>(d[0]);
        f.sizeByte = d[1];
        bool badSize = false;
        if (f.type == FieldType::Alpha || f.type == FieldType::Bytes)
            badSize = f.sizeByte == 0;
        else if (f.type == FieldType::Bcd)
            badSize = f.sizeByte > 32;
        else if (isBlobType(f.type))
            badSize = f.sizeByte < 10 || f.sizeByte > 250;
        if (badSize)
            bad(file, "フィールド " + std::to_string(i + 1) + " (" + fieldTypeName(f.type) + ") の大きさ " +
                          std::to_string(f.sizeByte) + " は正しくありません");
        h.schema.fields.push_back(f);
    }
}

void checkRecordSize(const File& file, const TableHeader& h) {
    int expected = h.schema.recordSize();
    if (h.isBlockIndex()) expected += 6;
    if (expected != h.recordSize)
        bad(file, "ヘッダのレコードの大きさ " + std::to_string(h.recordSize) + " がフィールドの合計 (" +
                      std::to_string(expected) + " バイト) と合いません");
}

void readVariablePart(const File& file, TableHeader& h) {
    const uint8_t* b = h.bytes.data();
    int fieldCount = le16(b + hdr::FieldCount);
    int keyCount = le16(b + hdr::KeyFieldCount);
    if (fieldCount < 1 || fieldCount > 255)
        bad(file, "フィールドの数 " + std::to_string(fieldCount) + " が 1 から 255 の範囲にありません");
    bool index = h.isBlockIndex();
    if (!index && keyCount > fieldCount)
        bad(file, "キーのフィールドの数 " + std::to_string(keyCount) + " がフィールドの数を超えています");
    if (h.fileType == FileType::KeyedTable && keyCount == 0)
        bad(file, "キー付きのテーブルなのにキーのフィールドがありません");
    // A secondary index's entry table is keyed by all its fields but the hint.
    const bool keyed = h.fileType != FileType::UnkeyedTable;
    h.schema.keyFieldCount = index ? fieldCount : (keyed ? keyCount : 0);

    const std::string name = file.displayName();
    HeaderCursor cur(h.bytes, h.hasExtension() ? hdr::ExtensionEnd : hdr::FixedEnd, name);
    readFieldDescriptors(file, h, cur, fieldCount);
    cur.take(4, "テーブル名の位置");
    if (!index) cur.take(4 * static_cast<size_t>(fieldCount), "フィールド名の位置");
    const uint8_t* tn = cur.take(static_cast<size_t>(h.tableNameSlot()), "テーブル名");
    size_t len = 0;
    while (len < static_cast<size_t>(h.tableNameSlot()) && tn[len] != 0) ++len;
    h.tableName.assign(reinterpret_cast<const char*>(tn), len);
    if (index) return;
    for (auto& f : h.schema.fields) f.name = cur.takeString("フィールド名");
    if (!h.hasExtension()) return;
    // Password-protected samples hold the same layout here; a table with auxiliary passwords is
    // said to keep more after the names, so there the field numbers are checked before the
    // sort order name is believed.
    const uint8_t* numbers = cur.take(2 * static_cast<size_t>(fieldCount), "フィールドの番号");
    if (h.encrypted) {
        for (int i = 0; i < fieldCount; ++i)
            if (le16(numbers + 2 * i) != i + 1) return;
    }
    for (int i = 0; i < fieldCount; ++i) h.fieldNumbers.push_back(le16(numbers + 2 * i));
    h.sortOrderName = cur.takeString("照合順序の名前");
    if (h.fileType == FileType::CompositeEntries || h.fileType == FileType::IncrementingCompositeEntries)
        h.indexName = cur.takeString("インデックスの名前");
}

}  // namespace

namespace {

TableHeader readHeader(const File& file, bool secondary) {
    if (file.size() < hdr::FixedEnd)
        bad(file, "Paradox のテーブルにしては短すぎます（" + std::to_string(file.size()) + " バイト）");
    TableHeader h;
    h.bytes.resize(hdr::FixedEnd);
    file.read(0, hdr::FixedEnd, h.bytes.data());
    readFixedPart(file, h, secondary);
    if (h.headerSize > file.size())
        bad(file, "ヘッダの大きさ " + std::to_string(h.headerSize) + " がファイル (" + std::to_string(file.size()) +
                      " バイト) より大きくなっています");
    h.bytes.resize(h.headerSize);
    file.read(0, h.headerSize, h.bytes.data());
    if (h.hasExtension() && h.headerSize < hdr::ExtensionEnd)
        bad(file, "ヘッダの大きさ " + std::to_string(h.headerSize) + " はバージョン " + versionName(h.versionId) +
                      " には小さすぎます");
    readEncryption(h);
    if (h.hasExtension()) h.codePage = le16(h.bytes.data() + hdr::CodePage);
    readVariablePart(file, h);
    checkRecordSize(file, h);
    return h;
}

}  // namespace

namespace {
std::atomic<uint64_t> headerReadings{0};
}  // namespace

uint64_t tableHeaderReadings() {
    return headerReadings;
}

TableHeader readTableHeader(const File& file) {
    ++headerReadings;
    return readHeader(file, false);
}

TableHeader readIndexFileHeader(const File& file) {
    return readHeader(file, true);
}

int TableHeader::textCodePage() const {
    if (codePage) return codePage;
    if (text::equalIgnoreCase(sortOrderName, "BLROM800")) return text::kHpRoman8;
    return 437;
}

bool TableHeader::sortsAsAscii() const {
    if (!sortOrderName.empty()) return text::equalIgnoreCase(sortOrderName, "ascii");
    return sortOrder == 0;
}

bool sameFixedPart(const TableHeader& a, const TableHeader& b) {
    const size_t n = hdr::FixedEnd;
    return a.bytes.size() >= n && b.bytes.size() >= n &&
           std::equal(a.bytes.begin(), a.bytes.begin() + n, b.bytes.begin());
}

std::string versionName(uint8_t v) {
    if (v == 3) return "3.0";
    if (v == 4) return "3.5";
    if (v >= 5 && v <= 9) return "4.x";
    if (v == 10 || v == 11) return "5.x";
    if (v == 12) return "7.x";
    return "unknown (" + std::to_string(v) + ")";
}

}  // namespace pdx
