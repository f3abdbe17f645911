#include "writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <regex>

#include "blob_store.h"
#include "bytes.h"
#include "catalog.h"
#include "codec.h"
#include "collation.h"
#include "companions.h"
#include "crypt.h"
#include "engine/system_message.h"
#include "engine/text/ascii.h"
#include "engine/text/codepage.h"
#include "lock.h"
#include "primary_index.h"
#include "secondary_index.h"
#include "secondary_patch.h"
#include "spill.h"
#include "table.h"
#include "transaction.h"
#include "validity.h"

namespace pdx {
namespace {

constexpr uint32_t kMaxBlocks = 65535;

std::vector<std::string> companionsMatching(const std::filesystem::path& db, bool (*match)(const std::string&)) {
    std::vector<std::string> found;
    for (const auto& p : companionFiles(db))
        if (match(p.extension().string())) found.push_back(p.filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// A file of the table that is a symbolic link: writing through it would leave the files of
// one table in two folders (a new .PX or .MB beside the link, the old ones beside the target).
std::string symbolicLink(const std::filesystem::path& db) {
    std::error_code ec;
    if (std::filesystem::is_symlink(db, ec)) return db.filename().string();
    for (const auto& p : companionFiles(db))
        if (std::filesystem::is_symlink(p, ec)) return p.filename().string();
    return {};
}

bool hasBlobFields(const TableHeader& h) {
    for (const auto& f : h.schema.fields)
        if (isBlobType(f.type)) return true;
    return false;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

bool hasAlphaKey(const TableHeader& h) {
    for (int i = 0; i < h.schema.keyFieldCount; ++i)
        if (h.schema.fields[size_t(i)].type == FieldType::Alpha) return true;
    return false;
}

// Why this user may not write `path` (no permission, a read-only file system), or nothing.
std::string notWritable(const std::filesystem::path& path) {
    if (::faccessat(AT_FDCWD, path.empty() ? "." : path.c_str(), W_OK, AT_EACCESS) == 0) return {};
    return systemMessage(errno);
}

// Why this user cannot change the table's files, or nothing. A change needs the .DB, its .PX and
// .MB, and the folder, where the journal is made; finding out first keeps a change from failing
// halfway through opening them.
std::string permissionReason(const std::filesystem::path& db) {
    const std::string name = db.filename().string();
    if (auto why = notWritable(db); !why.empty()) return name + " はこのユーザーには書き込めません（" + why + "）";
    auto companions = companionsMatching(db, [](const std::string& e) {
        return text::equalIgnoreCase(e, ".px") || text::equalIgnoreCase(e, ".mb") || isSecondaryIndexExtension(e);
    });
    for (const auto& file : companions)
        if (auto why = notWritable(db.parent_path() / file); !why.empty())
            return file + " はこのユーザーには書き込めません（" + why + "）";
    if (auto why = notWritable(db.parent_path()); !why.empty())
        return name + " のフォルダはこのユーザーには書き込めません（" + why + "）";
    return {};
}

// Whether an index file declares its own blocks scrambled (as a table does at 0x25, or at 0x5C
// behind the extension's mark). Index files of protected tables are mostly left plain.
bool declaresScrambled(const std::filesystem::path& p) {
    File f(p);
    uint8_t b[4];
    if (!f.contains(hdr::Encryption1, 4)) return false;
    f.read(hdr::Encryption1, 4, b);
    uint32_t v = le32(b);
    if (v == 0xFF00FF00 && f.contains(hdr::Encryption2, 4)) {
        f.read(hdr::Encryption2, 4, b);
        v = le32(b);
    }
    return v != 0;
}

// Why a protected table's indexes cannot be kept, or nothing: an index stored scrambled is
// rewritten by this version only in the plain form, which would not be the form it had.
std::string scrambledIndexReason(const std::filesystem::path& db, const TableHeader& h) {
    if (!h.encrypted) return {};
    const auto indexes = companionsMatching(
        db, [](const std::string& e) { return text::equalIgnoreCase(e, ".px") || isSecondaryIndexExtension(e); });
    for (const auto& name : indexes) {
        try {
            if (!declaresScrambled(db.parent_path() / name)) continue;
        } catch (const Error& e) {
            return name + " を読めません（" + e.what() + "）";
        }
        return db.filename().string() + " のインデックス " + name +
               " は暗号化されており、このバージョンでは暗号化したまま書き直せません";
    }
    return {};
}

// Why the secondary indexes of the table cannot be kept in step with it, or nothing.
std::string secondaryIndexReason(const std::filesystem::path& db, const TableHeader& h) {
    const std::string name = db.filename().string();
    try {
        for (const auto& idx : findSecondaryIndexes(db, h))
            if (auto why = unkeptReason(idx, h); !why.empty()) return name + ": " + why;
    } catch (const FormatError& e) {
        // The damage is in an index's own definition (its .X header), which a rebuild needs
        // too: promising one here would send the user to a repair that refuses the same way.
        return name + " のセカンダリインデックスが壊れています（" + e.what() +
               "）。索引の定義を読めないため、pdx rebuild でも作り直せません";
    }
    return {};
}

std::vector<std::filesystem::path> validityFiles(const std::filesystem::path& db) {
    std::vector<std::filesystem::path> found;
    for (const auto& name :
         companionsMatching(db, [](const std::string& e) { return text::equalIgnoreCase(e, ".val"); }))
        found.push_back(db.parent_path() / name);
    return found;
}

// Why the table's validity checks cannot be enforced, or nothing.
std::string validityReason(const std::filesystem::path& db, const TableHeader& h) {
    const auto files = validityFiles(db);
    if (files.size() > 1)
        return db.filename().string() + " には入力規則のファイルが複数あります（" +
               joined(companionsMatching(db, [](const std::string& e) { return text::equalIgnoreCase(e, ".val"); })) +
               "）";
    if (files.empty()) return {};
    try {
        return unenforceableRule(readValidity(files[0], h), h, db);
    } catch (const Error& e) {
        return db.filename().string() + " の入力規則を読めません: " + std::string(e.what());
    }
}

// A .MB that cannot be opened as one would be written over blindly.
std::string blobFileReason(const std::filesystem::path& db, const TableHeader& h) {
    if (!hasBlobFields(h)) return {};
    const auto mb = findCompanion(db, ".MB");
    if (!mb) return {};
    try {
        BlobFile file(*mb, h.encryptionKey);
    } catch (const Error& e) {
        return mb->filename().string() + " を値のファイルとして読めません（" + e.what() + "）";
    }
    return {};
}

}  // namespace

std::string readOnlyReason(const std::filesystem::path& db, const TableHeader& h) {
    const std::string name = db.filename().string();
    if (auto why = permissionReason(db); !why.empty()) return why;
    if (auto why = scrambledIndexReason(db, h); !why.empty()) return why;
    if (h.bytes.size() > hdr::WriteProtected && h.bytes[hdr::WriteProtected])
        return name + " には書き込み禁止の印が付いています";
    if (auto link = symbolicLink(db); !link.empty())
        return name + ": " + link +
               " はシンボリックリンクです。変更するにはテーブルの実体があるフォルダを開いてください";
    // A new blob file would not hold the blobs the records point at.
    if (hasBlobFields(h) && !findCompanion(db, ".MB"))
        return name + " にはメモ・バイナリのフィールドがありますが、その値のファイル（.MB）がありません";
    if (auto why = blobFileReason(db, h); !why.empty()) return why;
    if (auto why = secondaryIndexReason(db, h); !why.empty()) return why;
    if (auto why = validityReason(db, h); !why.empty()) return why;
    // Referential integrity is kept in the .VAL files of the tables it joins (checked above);
    // the header byte that marks it is not trusted alone, as other writers leave garbage there.
    if (h.isKeyed() && hasAlphaKey(h) && !Collation::forHeader(h))
        return name + " の文字のキーは照合順序「" + h.sortOrderName +
               "」で並んでおり、このバージョンではその順序を保てません";
    return {};
}

TableWriter::TableWriter(const std::filesystem::path& db, const EngineContext& context) : path_(db), context_(context) {
    load();
}

TableWriter::~TableWriter() = default;

// Reads the committed state: header, chain and free list, and opens the files. The chain of a
// keyed table comes from its .PX when that agrees with the table; otherwise it is walked.
void TableWriter::load(bool useIndex) {
    if (!lock_) {
        lock_ = std::make_unique<TableLock>(path_, context_);
        // A table that cannot be opened for writing is refused below with the reason.
        if (lock_->writable()) lock_->lockReserved();
    }
    Table table(path_, context_);
    if (auto why = readOnlyReason(path_, table.header()); !why.empty())
        throw ReadOnlyError(path_.string() + " は変更できません: " + why);
    header_ = table.header();
    schema_ = table.schema();
    offsets_ = table.offsets();
    keyWidth_ = 0;
    for (int i = 0; i < schema_.keyFieldCount; ++i) keyWidth_ += schema_.fields[size_t(i)].width();
    keyFields_.assign(schema_.fields.begin(), schema_.fields.begin() + schema_.keyFieldCount);
    collation_ = std::make_unique<Collation>(Collation::forHeader(header_).value_or(Collation::bytes()));
    codec_ = std::make_unique<text::Codec>(table.codePage());
    validity_.reset();
    if (auto files = validityFiles(path_); !files.empty())
        validity_ = std::make_unique<ValidityCheck>(readValidity(files[0], table.header()), path_, schema_, offsets_,
                                                    *codec_, *collation_, context_);

    blobs_.reset();
    tx_ = std::make_unique<Transaction>(path_, context_);
    tx_->useLock(lock_.get());
    tx_->checkBeforeWriting([this] {
        if (validity_) validity_->recheck();
    });
    db_ = tx_->addFile(path_);
    // A protected table's blocks go in and out scrambled; its header stays plain.
    if (header_.encrypted)
        tx_->scramble(db_, crypt::FileScrambling::forTable(header_.encryptionKey, header_.headerSize,
                                                           uint32_t(header_.blockSize())));
    px_ = mb_ = -1;
    chain_.clear();
    promised_.clear();
    pxLeaves_.clear();
    pxNodes_.clear();
    canPatch_ = false;
    countsChangedAfter(0);
    if (header_.isKeyed()) {
        if (auto px = findCompanion(path_, ".PX")) {
            px_ = tx_->addFile(*px);
            if (!(useIndex && !indexDistrusted_ && loadChainFromIndex())) {
                TableHeader pxh = readTableHeader(File(*px));
                pxHeader_ = pxh.bytes;
            }
        } else {
            auto px2 = path_;
            px_ = tx_->addFile(px2.replace_extension(".PX"), true);
            pxHeader_ = newPrimaryIndexHeader(header_);
        }
    }
    if (chain_.empty() && header_.recordCount > 0) {
        const auto& dir = table.blocks();
        for (size_t i = 0; i < dir.size(); ++i)
            chain_.push_back({dir[i].number, dir[i].records, std::string(table.firstKey(i))});
    }
    if (auto mb = findCompanion(path_, ".MB")) addBlobFile(*mb, false);
    secondary_.clear();
    for (auto& idx : findSecondaryIndexes(path_, header_)) {
        Kept k;
        k.x = tx_->addFile(idx.entriesPath);
        k.yHeader = secondaryIndexHeader(idx);
        if (idx.indexPath.empty()) {
            auto y = idx.entriesPath.string();
            y[y.size() - 3] = y[y.size() - 3] == 'x' ? 'y' : 'Y';
            k.y = tx_->addFile(y, true);
        } else {
            k.y = tx_->addFile(idx.indexPath);
        }
        k.index = std::move(idx);
        secondary_.push_back(std::move(k));
    }

    free_.clear();
    std::vector<bool> seen(size_t(header_.fileBlocks) + 1, false);
    for (const auto& c : chain_) {
        if (c.number == 0 || c.number > header_.fileBlocks || seen[c.number])
            throw FormatError(path_.string() + ": ブロック " + std::to_string(c.number) +
                              " が範囲の外にあるか、連鎖に 2 度現れます");
        seen[c.number] = true;
    }
    for (uint16_t n = header_.firstFreeBlock; n != 0;) {
        if (n > header_.fileBlocks || seen[n])
            throw FormatError(path_.string() + ": 空きブロックの一覧がブロック " + std::to_string(n) +
                              " で壊れています");
        seen[n] = true;
        free_.push_back(n);
        n = le16(reinterpret_cast<const uint8_t*>(tx_->read(db_, offsetOf(n) + blk::Next, 2).data()));
    }
    changed_ = false;
    forgetTouched();
    stagedBase_ = -1;
    staged_.clear();
    removals_.clear();
    waiting_.reset();
}

// The chain from the .PX's level-1 entries, in one read of the index. False (with the notice
// said) when the index does not agree with the table.
bool TableWriter::loadChainFromIndex() {
    try {
        IndexReader index(tx_->path(px_), header_);
        pxHeader_ = index.header();
        if (header_.recordCount == 0) return false;
        pxLeaves_ = index.leaves();
        pxNodes_ = index.nodes();
    } catch (const Error& e) {
        reportIndexOutOfDate(path_, e.what(), context_);
        indexDistrusted_ = true;
        indexRejected_ = true;
        return false;
    }
    promised_.assign(size_t(header_.fileBlocks) + 1, Promised{});
    for (size_t i = 0; i < pxLeaves_.size(); ++i) {
        const IndexEntry& e = pxLeaves_[i].entry;
        chain_.push_back({e.block, e.records, e.key});
        promised_[e.block] = {i ? pxLeaves_[i - 1].entry.block : uint16_t(0),
                              i + 1 < pxLeaves_.size() ? pxLeaves_[i + 1].entry.block : uint16_t(0), e.records, true};
    }
    canPatch_ = true;
    return true;
}

// Compares a block's stored header with what the index promised, before the block is first
// read or written.
void TableWriter::checkStored(uint16_t number) {
    if (number >= promised_.size() || !promised_[number].pending) return;
    const Promised p = promised_[number];
    promised_[number].pending = false;
    std::string h = tx_->read(db_, offsetOf(number), kBlockHeaderSize);
    const auto* b = reinterpret_cast<const uint8_t*>(h.data());
    const int16_t add = int16_t(le16(b + blk::LastRecord));
    if (le16(b + blk::Next) != p.next || le16(b + blk::Previous) != p.previous ||
        add != int16_t((int(p.records) - 1) * header_.recordSize))
        throw IndexOutOfDate(path_.string() + ": ブロック " + std::to_string(number) +
                             " のつながりやレコード数が主索引 (.PX) と合いません");
}

template <class F>
auto TableWriter::guarded(F&& change, bool byRecordIndex) -> decltype(change()) {
    if (abandoned_) throw IoError(path_.string() + ": 前の変更の書き込みに失敗しました。テーブルを開き直してください");
    const bool fresh = !pending();
    // A reader may have numbered the records through the .PX this writer found wrong.
    if (byRecordIndex && indexRejected_ && fresh) refuseIndexNumbering();
    try {
        return change();
    } catch (const IndexOutOfDate& e) {
        // The chain came from an index that does not agree with the blocks: walk it and, when
        // nothing else is pending, make the change again on the walked chain.
        reportIndexOutOfDate(path_, e.what(), context_);
        indexDistrusted_ = true;
        std::vector<IndexLeaf> numbered = pxLeaves_;
        const bool lost = discarded_;
        rollback();
        discarded_ = lost;
        if (abandoned_) throw;
        if (!fresh) {
            discarded_ = true;
            throw FormatError(std::string(e.what()) + "。まだ確定していない変更は取り消しました");
        }
        if (byRecordIndex && !numbersAlike(numbered)) refuseIndexNumbering();
    } catch (...) {
        const bool lost = discarded_ || !fresh;
        rollback();
        discarded_ = lost;
        throw;
    }
    try {
        return change();
    } catch (...) {
        const bool lost = discarded_;
        rollback();
        discarded_ = lost;
        throw;
    }
}

// Whether the walked chain puts every record at the index the .PX gave it.
bool TableWriter::numbersAlike(const std::vector<IndexLeaf>& leaves) const {
    if (leaves.size() != chain_.size()) return false;
    for (size_t i = 0; i < leaves.size(); ++i)
        if (leaves[i].entry.block != chain_[i].number || leaves[i].entry.records != chain_[i].records) return false;
    return true;
}

// Records addressed by their index were numbered through a .PX that places them otherwise than
// the chain does: the change might hit other records. Nothing is changed but the index, made
// again from the chain so that the next statement numbers the records right.
void TableWriter::refuseIndexNumbering() {
    changed_ = true;
    commit();
    indexRejected_ = false;
    throw FormatError(
        path_.string() +
        ": 主索引 (.PX) がレコードの位置をブロックの連鎖と違って示していたため、変更するレコードを"
        "取り違えたおそれがあります。何も変更せず、主索引を連鎖から作り直しました。もう一度変更してください");
}

uint64_t TableWriter::offsetOf(uint16_t block) const {
    return blockOffset(header_, block);
}

// Forgets the first record indexes that a change of chain_[chainPos] or of the blocks after it
// may have moved.
void TableWriter::countsChangedAfter(size_t chainPos) {
    knownFirsts_ = std::min(knownFirsts_, chainPos);
}

int64_t TableWriter::firstRecordOf(size_t chainPos) const {
    firsts_.resize(chain_.size());
    knownFirsts_ = std::min(knownFirsts_, chain_.size());
    for (; knownFirsts_ <= chainPos; ++knownFirsts_) {
        const size_t i = knownFirsts_;
        firsts_[i] = i == 0 ? 0 : firsts_[i - 1] + chain_[i - 1].records;
    }
    return firsts_[chainPos];
}

TableWriter::Position TableWriter::locate(int64_t index) const {
    if (index < 0 || index >= recordCount())
        throw ValueError(path_.string() + ": レコード " + std::to_string(index) + " はありません");
    if (chain_.empty()) throw FormatError(path_.string() + ": レコードがあるのにブロックがありません");
    firstRecordOf(0);
    while (knownFirsts_ < chain_.size() && firsts_[knownFirsts_ - 1] + chain_[knownFirsts_ - 1].records <= index)
        firstRecordOf(knownFirsts_);
    const size_t last = knownFirsts_ - 1;
    if (index >= firsts_[last] + chain_[last].records)
        throw FormatError(path_.string() + ": レコード " + std::to_string(index) + " がブロックの中に見つかりません");
    auto it = std::upper_bound(firsts_.begin(), firsts_.begin() + long(knownFirsts_), index);
    const size_t pos = size_t(it - firsts_.begin()) - 1;
    return {pos, int(index - firsts_[pos])};
}

std::string TableWriter::readBlockRecords(size_t chainPos) const {
    const auto& b = chain_[chainPos];
    const_cast<TableWriter*>(this)->checkStored(b.number);
    return tx_->read(db_, offsetOf(b.number) + kBlockHeaderSize, size_t(b.records) * header_.recordSize);
}

std::string TableWriter::rawRecord(int64_t index) const {
    Position p = locate(index);
    const_cast<TableWriter*>(this)->checkStored(chain_[p.chain].number);
    return tx_->read(db_, offsetOf(chain_[p.chain].number) + kBlockHeaderSize + uint64_t(p.slot) * header_.recordSize,
                     header_.recordSize);
}

Value TableWriter::value(std::string_view raw, int field) const {
    return fieldValue(schema_.fields.at(size_t(field)),
                      reinterpret_cast<const uint8_t*>(raw.data()) + offsets_[size_t(field)]);
}

Value TableWriter::fieldValue(const Field& f, const uint8_t* p) const {
    if (!isBlobType(f.type)) return decodeField(f, p, *codec_);
    BlobLeader leader = decodeBlobLeader(f, p);
    if (leader.isNull()) return std::monostate{};
    std::string bytes;
    if (leader.isInline()) {
        bytes = std::string(leader.inlineBytes.substr(0, leader.length));
    } else {
        if (mb_ < 0)
            throw FormatError(path_.string() + ": フィールド「" + f.name + "」: 値のファイル（.MB）がありません");
        bytes = storedBlob(f, leader);
    }
    if (f.type == FieldType::Memo) return codec_->toUtf8(bytes);
    return Bytes{std::move(bytes)};
}

namespace {

class PendingSource : public ByteSource {
public:
    PendingSource(const Transaction& tx, int file) : tx_(tx), file_(file) {}
    uint64_t size() const override { return tx_.size(file_); }
    void read(uint64_t offset, size_t len, void* out) const override { tx_.read(file_, offset, len, out); }
    std::string name() const override { return tx_.path(file_).string(); }

private:
    const Transaction& tx_;
    int file_;
};

}  // namespace

// Reads a stored blob through the pending changes.
std::string TableWriter::storedBlob(const Field& f, const BlobLeader& leader) const {
    return readBlobValue(PendingSource(*tx_, mb_), leader, f.name);
}

// The stored bytes of a blob field (empty for NULL).
std::string TableWriter::storedBytes(const Field& f, const uint8_t* p) const {
    BlobLeader leader = decodeBlobLeader(f, p);
    if (leader.isNull()) return {};
    if (leader.isInline()) return std::string(leader.inlineBytes.substr(0, leader.length));
    if (mb_ < 0) return {};
    return storedBlob(f, leader);
}

std::vector<Value> TableWriter::record(int64_t index) const {
    std::string raw = rawRecord(index);
    std::vector<Value> values;
    for (size_t i = 0; i < schema_.fields.size(); ++i) values.push_back(value(raw, int(i)));
    return values;
}

// --- values -----------------------------------------------------------------

void TableWriter::assignAutoIncrement(std::vector<Value>& values) {
    for (size_t i = 0; i < schema_.fields.size(); ++i) {
        if (schema_.fields[i].type != FieldType::AutoIncrement) continue;
        if (isNull(values[i])) {
            if (header_.autoIncrement >= uint32_t(INT32_MAX))
                throw ValueError(path_.string() + ": フィールド「" + schema_.fields[i].name +
                                 "」: 自動採番の番号が残っていません");
            values[i] = int64_t(++header_.autoIncrement);
        } else if (const auto* n = std::get_if<int64_t>(&values[i]);
                   n && *n > int64_t(header_.autoIncrement) && *n <= INT32_MAX) {
            header_.autoIncrement = uint32_t(*n);
        }
    }
}

std::string TableWriter::encodeRecord(const std::vector<Value>& values, const std::string* old,
                                      const std::vector<bool>* keep) {
    if (values.size() != schema_.fields.size())
        throw ValueError(path_.string() + ": フィールドは " + std::to_string(schema_.fields.size()) +
                         " 個ですが、値が " + std::to_string(values.size()) + " 個あります");
    std::string raw(header_.recordSize, '\0');
    auto* out = reinterpret_cast<uint8_t*>(raw.data());
    auto kept = [&](size_t i) { return old && keep && i < keep->size() && (*keep)[i]; };
    // Fixed fields first, so that a refused value stops before the blob file is touched.
    for (size_t i = 0; i < values.size(); ++i) {
        const Field& f = schema_.fields[i];
        if (kept(i))
            std::memcpy(out + offsets_[i], old->data() + offsets_[i], size_t(f.width()));
        else if (!isBlobType(f.type))
            encodeField(f, values[i], out + offsets_[i], *codec_);
    }
    for (size_t i = 0; i < values.size(); ++i) {
        const Field& f = schema_.fields[i];
        if (!isBlobType(f.type) || kept(i)) continue;
        const auto* oldField = old ? reinterpret_cast<const uint8_t*>(old->data()) + offsets_[i] : nullptr;
        encodeBlob(f, values[i], oldField, out + offsets_[i]);
    }
    return raw;
}

void TableWriter::encodeBlob(const Field& f, const Value& v, const uint8_t* oldField, uint8_t* out) {
    const std::string label = "フィールド「" + f.name + "」(" + fieldTypeName(f.type) + ")";
    auto refuseSize = [&](uint64_t size) {
        if (size > maxBlobBytes())
            throw ValueError(label + ": 値が " + std::to_string(size) + " バイトあり、大きすぎます (最大 " +
                             std::to_string(maxBlobBytes()) + " バイト)");
    };
    // The value's own bytes are stored as they are; only a memo's text is converted first.
    std::string_view given;
    if (const auto* s = std::get_if<std::string>(&v))
        given = *s;
    else if (const auto* b = std::get_if<Bytes>(&v))
        given = b->data;
    else if (!isNull(v))
        throw ValueError(label + ": 値 " + describeValue(v) + " は文字列でもバイト列でもありません");
    refuseSize(given.size());
    std::string converted;
    std::string_view bytes = given;
    if (f.type == FieldType::Memo && !given.empty()) {
        try {
            converted = codec_->fromUtf8(given);
        } catch (const ValueError& e) {
            throw ValueError(label + ": " + e.what());
        }
        bytes = converted;
        refuseSize(bytes.size());
    }
    if (bytes.empty()) return;  // NULL: an all-zero leader
    if (oldField && sameBlob(f, oldField, bytes)) {
        // An unchanged value keeps its leader and its place in the blob file.
        std::memcpy(out, oldField, size_t(f.width()));
        return;
    }
    const size_t leader = size_t(f.leaderSize());
    if (bytes.size() <= leader) {
        encodeBlobLeader(f, bytes, 0, 0, uint32_t(bytes.size()), 0, out);
        return;
    }
    BlobStore::Ref ref = blobs().store(bytes);
    encodeBlobLeader(f, bytes.substr(0, leader), ref.offset, ref.index, ref.length, ref.modNumber, out);
}

// Whether a blob field holds `bytes` already; reads the stored value only when the lengths agree.
bool TableWriter::sameBlob(const Field& f, const uint8_t* oldField, std::string_view bytes) const {
    BlobLeader leader = decodeBlobLeader(f, oldField);
    if (leader.isNull() || leader.length != bytes.size()) return false;
    return storedBytes(f, oldField) == bytes;
}

BlobStore& TableWriter::blobs() {
    if (!blobs_) {
        if (mb_ < 0) {
            auto mb = path_;
            addBlobFile(mb.replace_extension(".MB"), true);
        }
        blobs_ = std::make_unique<BlobStore>(*tx_, mb_);
    }
    return *blobs_;
}

// A protected table's .MB is scrambled whole, its header block too.
void TableWriter::addBlobFile(const std::filesystem::path& mb, bool create) {
    mb_ = tx_->addFile(mb, create);
    if (header_.encrypted) tx_->scramble(mb_, crypt::FileScrambling::forBlobFile(header_.encryptionKey));
}

// Frees the stored blobs of `raw` that `replacement` (the record's new bytes) no longer uses.
// The record that takes the place of `old`, checked against the table's rules; the blobs of
// `old` it does not keep are let go.
std::string TableWriter::replacement(const std::string& old, const std::vector<Value>& values,
                                     const std::vector<bool>& keep) {
    std::string raw = checked(encodeRecord(values, &old, &keep), &old);
    releaseBlobs(old, &raw);
    return raw;
}

void TableWriter::releaseBlobs(const std::string& raw, const std::string* replacement) {
    for (size_t i = 0; i < schema_.fields.size(); ++i) {
        const Field& f = schema_.fields[i];
        if (!isBlobType(f.type)) continue;
        const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) + offsets_[i];
        if (replacement && std::memcmp(p, replacement->data() + offsets_[i], size_t(f.width())) == 0) continue;
        BlobLeader leader = decodeBlobLeader(f, p);
        if (!leader.isNull() && !leader.isInline()) blobs().release(leader);
    }
}

// A record's bytes, once they keep the table's validity checks. A changed record is held to
// them in the fields that change: a value stored before a rule was made stays as it is.
std::string TableWriter::checked(std::string raw, const std::string* old) const {
    if (validity_) validity_->check(raw, old);
    return raw;
}

std::string TableWriter::keyOf(std::string_view raw) const {
    return std::string(raw.substr(0, size_t(keyWidth_)));
}

std::string TableWriter::describeKey(std::string_view raw) const {
    std::string s;
    for (int i = 0; i < schema_.keyFieldCount; ++i) {
        if (i) s += ", ";
        s += schema_.fields[size_t(i)].name + " = " + describeValue(value(raw, i));
    }
    return s;
}

// --- blocks -------------------------------------------------------------------

void TableWriter::writeBlockLinks(size_t chainPos) {
    uint8_t h[kBlockHeaderSize];
    const auto& b = chain_[chainPos];
    checkStored(b.number);
    putLe16(h + blk::Next, chainPos + 1 < chain_.size() ? chain_[chainPos + 1].number : 0);
    putLe16(h + blk::Previous, chainPos > 0 ? chain_[chainPos - 1].number : 0);
    putLe16(h + blk::LastRecord, uint16_t(int16_t((int(b.records) - 1) * header_.recordSize)));
    tx_->write(db_, offsetOf(b.number), h, sizeof h);
}

// Writes a block's records, zeroing the rest of it so that no stale record stays behind.
void TableWriter::writeBlock(size_t chainPos, const std::string& records) {
    touch(chainPos);
    auto& b = chain_[chainPos];
    checkStored(b.number);
    b.records = uint16_t(records.size() / header_.recordSize);
    countsChangedAfter(chainPos + 1);
    b.key = records.substr(0, size_t(keyWidth_));
    std::string bytes(size_t(header_.blockSize()) - kBlockHeaderSize, '\0');
    std::memcpy(bytes.data(), records.data(), records.size());
    tx_->write(db_, offsetOf(b.number) + kBlockHeaderSize, bytes);
    writeBlockLinks(chainPos);
    changed_ = true;
}

uint16_t TableWriter::allocateBlock() {
    if (!free_.empty()) {
        uint16_t n = free_.front();
        free_.erase(free_.begin());
        return n;
    }
    if (header_.fileBlocks >= kMaxBlocks)
        throw Error(path_.string() + ": テーブルがいっぱいです（" + std::to_string(kMaxBlocks) + " ブロック）");
    return ++header_.fileBlocks;
}

void TableWriter::freeBlock(uint16_t number) {
    checkStored(number);
    std::string bytes(size_t(header_.blockSize()), '\0');
    auto* h = reinterpret_cast<uint8_t*>(bytes.data());
    putLe16(h + blk::Next, free_.empty() ? 0 : free_.front());
    putLe16(h + blk::LastRecord, uint16_t(int16_t(-header_.recordSize)));
    tx_->write(db_, offsetOf(number), bytes);
    free_.insert(free_.begin(), number);
}

// An empty table has no blocks at all, as Paradox leaves it.
void TableWriter::makeEmpty() {
    chain_.clear();
    countsChangedAfter(0);
    free_.clear();
    header_.fileBlocks = 0;
    tx_->truncate(db_, header_.headerSize);
}

void TableWriter::insertInto(size_t chainPos, int slot, const std::string& raw) {
    const int capacity = header_.recordsPerBlock();
    std::string records = readBlockRecords(chainPos);
    records.insert(size_t(slot) * header_.recordSize, raw);
    if (chain_[chainPos].records < capacity) {
        writeBlock(chainPos, records);
        return;
    }
    // A full block: at the end of the chain a new block takes the overflow; elsewhere the
    // block splits in half.
    const bool appending = chainPos + 1 == chain_.size() && slot == capacity;
    int keep = appending ? capacity : (capacity + 1) / 2;
    uint16_t fresh = allocateBlock();
    chain_.insert(chain_.begin() + long(chainPos) + 1, ChainBlock{fresh, 0, {}});
    countsChangedAfter(chainPos + 1);
    writeBlock(chainPos, records.substr(0, size_t(keep) * header_.recordSize));
    writeBlock(chainPos + 1, records.substr(size_t(keep) * header_.recordSize));
    if (chainPos + 2 < chain_.size()) writeBlockLinks(chainPos + 2);
}

int64_t TableWriter::insertAtEnd(const std::string& raw) {
    if (chain_.empty()) {
        chain_.push_back({allocateBlock(), 0});
        writeBlock(0, raw);
        return 0;
    }
    size_t last = chain_.size() - 1;
    int64_t index = recordCount();
    insertInto(last, chain_[last].records, raw);
    return index;
}

int64_t TableWriter::insertKeyed(const std::string& raw) {
    if (chain_.empty()) return insertAtEnd(raw);
    const std::string key = keyOf(raw);
    // The last block whose first key is not above the new key.
    size_t lo = 0, hi = chain_.size();
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        (compareKey(chain_[mid].key, key, raw) <= 0 ? lo : hi) = mid;
    }
    std::string records = readBlockRecords(lo);
    int count = chain_[lo].records, left = 0, right = count;
    auto keyAt = [&](int slot) {
        return std::string_view(records).substr(size_t(slot) * header_.recordSize, size_t(keyWidth_));
    };
    while (left < right) {
        int mid = (left + right) / 2;
        if (compareKey(keyAt(mid), key, raw) < 0)
            left = mid + 1;
        else
            right = mid;
    }
    if (left < count && compareKey(keyAt(left), key, raw) == 0)
        throw KeyViolation(path_.string() + ": キーが " + describeKey(raw) + " のレコードが既にあります");
    int64_t index = firstRecordOf(lo) + left;
    insertInto(lo, left, raw);
    return index;
}

// Orders a stored key against the key of the record `raw` under the table's sort order; a
// pair of keys whose order the sort order is not known to give refuses the change.
int TableWriter::compareKey(std::string_view stored, std::string_view key, std::string_view raw) const {
    Collation::Result r = collation_->compareKeys(keyFields_, stored, key);
    if (!r.unknown) return r.order;
    auto shown = [&](uint8_t c) { return "「" + codec_->toUtf8Lossy(std::string(1, char(c))) + "」"; };
    throw CollationError(path_.filename().string() + ": 並び順「" + collation_->name() + "」での文字" +
                         shown(r.unknown->a) + "と" + shown(r.unknown->b) + "の前後は確かめられていないため、キー " +
                         describeKey(raw) + " のレコードの位置を決められません");
}

int64_t TableWriter::insertRaw(const std::string& raw) {
    int64_t index = header_.isKeyed() ? insertKeyed(raw) : insertAtEnd(raw);
    ++header_.recordCount;
    writeHeader();
    return index;
}

void TableWriter::removeAt(Position pos) {
    touch(pos.chain);
    std::string records = readBlockRecords(pos.chain);
    records.erase(size_t(pos.slot) * header_.recordSize, header_.recordSize);
    --header_.recordCount;
    if (!records.empty()) {
        writeBlock(pos.chain, records);
    } else if (chain_.size() == 1) {
        makeEmpty();
    } else if (pos.chain == 0) {
        // The first block stays first: it takes the next block's records and that one is freed.
        touch(1);
        std::string next = readBlockRecords(1);
        uint16_t freed = chain_[1].number;
        chain_.erase(chain_.begin() + 1);
        countsChangedAfter(1);
        writeBlock(0, next);
        if (chain_.size() > 1) writeBlockLinks(1);
        freeBlock(freed);
    } else {
        uint16_t freed = chain_[pos.chain].number;
        checkStored(freed);
        chain_.erase(chain_.begin() + long(pos.chain));
        countsChangedAfter(pos.chain);
        if (pos.chain > 0) writeBlockLinks(pos.chain - 1);
        if (pos.chain < chain_.size()) writeBlockLinks(pos.chain);
        freeBlock(freed);
    }
    changed_ = true;
    writeHeader();
}

void TableWriter::overwrite(Position pos, const std::string& raw) {
    checkStored(chain_[pos.chain].number);
    touch(pos.chain);
    if (pos.slot == 0) chain_[pos.chain].key = raw.substr(0, size_t(keyWidth_));
    tx_->write(db_, offsetOf(chain_[pos.chain].number) + kBlockHeaderSize + uint64_t(pos.slot) * header_.recordSize,
               raw);
    changed_ = true;
}

void TableWriter::writeHeader() {
    std::vector<uint8_t>& b = header_.bytes;
    putLe32(&b[hdr::RecordCount], header_.recordCount);
    putLe16(&b[hdr::BlocksInUse], uint16_t(chain_.size()));
    putLe16(&b[hdr::FileBlocks], header_.fileBlocks);
    putLe16(&b[hdr::FirstBlock], chain_.empty() ? 0 : chain_.front().number);
    putLe16(&b[hdr::LastBlock], chain_.empty() ? 0 : chain_.back().number);
    putLe16(&b[hdr::MaxBlocks], header_.fileBlocks);
    putLe32(&b[hdr::AutoIncrement], header_.autoIncrement);
    putLe16(&b[hdr::FirstFreeBlock], free_.empty() ? 0 : free_.front());
    tx_->write(db_, 0, b.data(), hdr::FixedEnd);
}

// Rewrites the entries of the blocks that changed; the whole index when blocks were split,
// merged, freed or taken, or when the index was not read.
void TableWriter::rebuildIndex() {
    std::vector<IndexEntry> entries;
    entries.reserve(chain_.size());
    for (const auto& c : chain_) entries.push_back({c.key, c.number, c.records});
    if (canPatch_ && patchPrimaryIndex(*tx_, px_, pxHeader_, pxLeaves_, pxNodes_, entries)) return;
    canPatch_ = false;
    writePrimaryIndex(*tx_, px_, header_, entries, pxHeader_);
}

// Keeps what a .DB block held at the last commit, before this change first writes it.
void TableWriter::touch(size_t chainPos) {
    if (secondary_.empty() || secondaryWhole_) return;
    const ChainBlock& b = chain_[chainPos];
    if (touched_.count(b.number)) return;
    std::string records = b.records ? readBlockRecords(chainPos) : std::string();
    touchedBytes_ += records.size() + sizeof(ChainBlock);
    if (touchedBytes_ > context_.memoryBudget / 4) {
        // A change of this much of the table costs a pass over it anyway.
        secondaryWhole_ = true;
        std::map<uint16_t, std::string>().swap(touched_);
        return;
    }
    touched_.emplace(b.number, std::move(records));
}

void TableWriter::forgetTouched() {
    std::map<uint16_t, std::string>().swap(touched_);
    touchedBytes_ = 0;
    secondaryWhole_ = false;
    committedRecords_ = header_.recordCount;
    committedChange2_ = header_.bytes.size() > hdr::ChangeCount2 ? header_.bytes[hdr::ChangeCount2] : 0;
}

// Each secondary index drops the entries of the touched blocks' old records and takes those of
// their records now, in the same commit as the table; an index that cannot be patched so (see
// patchSecondaryIndex), or one not known to be in step with the table, is made anew.
void TableWriter::updateSecondaryIndexes() {
    if (secondary_.empty()) return;
    std::vector<size_t> whole;
    if (secondaryWhole_) {
        for (size_t k = 0; k < secondary_.size(); ++k) whole.push_back(k);
        rebuildSecondaryIndexes(whole);
        return;
    }
    std::map<uint16_t, size_t> place;  // chain position of each touched block still in the chain
    for (size_t i = 0; i < chain_.size(); ++i)
        if (touched_.count(chain_[i].number)) place[chain_[i].number] = i;
    std::vector<std::pair<uint16_t, std::string>> now;
    for (const auto& [number, i] : place) now.push_back({number, readBlockRecords(i)});
    auto entriesOf = [&](const SecondaryIndex& index, uint16_t block, const std::string& records,
                         std::vector<std::string>& out) {
        for (size_t at = 0; at < records.size(); at += header_.recordSize)
            out.push_back(secondaryEntry(index, header_, offsets_,
                                         std::string_view(records).substr(at, header_.recordSize), block));
    };
    for (size_t k = 0; k < secondary_.size(); ++k) {
        Kept& kept = secondary_[k];
        const TableHeader& xh = kept.index.header;
        const bool inStep = xh.recordCount == committedRecords_ && xh.bytes.size() > hdr::ChangeCount2 &&
                            xh.bytes[hdr::ChangeCount2] == committedChange2_;
        std::vector<std::string> before, after, removed, added;
        if (inStep) {
            for (const auto& [block, records] : touched_) entriesOf(kept.index, block, records, before);
            for (const auto& [block, records] : now) entriesOf(kept.index, block, records, after);
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
            std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
            sortEntries(kept.index, header_, added);  // refuses an entry the sort order cannot make
        }
        if (!inStep || !patchSecondaryIndex(*tx_, kept.x, kept.y, kept.index, header_, std::move(removed),
                                            std::move(added), kept.yHeader))
            whole.push_back(k);
    }
    rebuildSecondaryIndexes(whole);
}

// The secondary indexes `which` made anew from the records.
void TableWriter::rebuildSecondaryIndexes(const std::vector<size_t>& which) {
    if (which.empty()) return;
    std::vector<std::vector<std::string>> entries(which.size());
    for (auto& e : entries) e.reserve(header_.recordCount);
    // One pass over the blocks for all the indexes.
    for (size_t i = 0; i < chain_.size(); ++i) {
        const std::string records = readBlockRecords(i);
        for (size_t at = 0; at < records.size(); at += header_.recordSize) {
            const std::string_view raw = std::string_view(records).substr(at, header_.recordSize);
            for (size_t k = 0; k < which.size(); ++k)
                entries[k].push_back(
                    secondaryEntry(secondary_[which[k]].index, header_, offsets_, raw, chain_[i].number));
        }
    }
    for (size_t k = 0; k < which.size(); ++k) {
        Kept& kept = secondary_[which[k]];
        sortEntries(kept.index, header_, entries[k]);
        writeSecondaryIndex(*tx_, kept.x, kept.y, kept.index, header_, entries[k], kept.yHeader);
        std::vector<std::string>().swap(entries[k]);
    }
}

// --- operations -----------------------------------------------------------------

int64_t TableWriter::insert(const std::vector<Value>& values) {
    return guarded([&] {
        std::vector<Value> v = values;
        if (validity_) validity_->fillDefaults(v);
        assignAutoIncrement(v);
        return insertRaw(checked(encodeRecord(v, nullptr)));
    });
}

int64_t TableWriter::update(int64_t index, const std::vector<Value>& values, const std::vector<bool>& keep) {
    return guarded(
        [&] {
            Position pos = locate(index);
            std::string old = rawRecord(index);
            std::string raw = replacement(old, values, keep);
            if (!header_.isKeyed() || keyOf(raw) == keyOf(old)) {
                overwrite(pos, raw);
                writeHeader();
                return index;
            }
            removeAt(pos);
            return insertRaw(raw);
        },
        true);
}

void TableWriter::remove(int64_t index) {
    guarded(
        [&] {
            Position pos = locate(index);
            std::string old = rawRecord(index);
            if (validity_) validity_->checkRemoval(old);
            releaseBlobs(old, nullptr);
            removeAt(pos);
        },
        true);
}

// From the highest index down, so that each change leaves the lower indexes where they were;
// records whose key changed, and new ones, go in last.
void TableWriter::apply(const ChangeSet& changes) {
    guarded(
        [&] {
            std::vector<std::pair<int64_t, const Update*>> work;
            for (int64_t d : changes.deletes) work.push_back({d, nullptr});
            for (const auto& u : changes.updates) work.push_back({u.index, &u});
            std::sort(work.begin(), work.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            for (size_t i = 1; i < work.size(); ++i)
                if (work[i].first == work[i - 1].first)
                    throw ValueError(path_.string() + ": レコード " + std::to_string(work[i].first) +
                                     " が 1 つの文で 2 回変更されています");
            std::vector<std::string> moved;
            for (const auto& [index, update] : work) {
                Position pos = locate(index);
                std::string old = rawRecord(index);
                if (!update) {
                    if (validity_) validity_->checkRemoval(old);
                    releaseBlobs(old, nullptr);
                    removeAt(pos);
                    continue;
                }
                std::string raw = replacement(old, update->values, update->keep);
                if (!header_.isKeyed() || keyOf(raw) == keyOf(old)) {
                    overwrite(pos, raw);
                } else {
                    removeAt(pos);
                    moved.push_back(raw);
                }
            }
            for (const auto& raw : moved) insertRaw(raw);
            for (const auto& values : changes.inserts) {
                std::vector<Value> v = values;
                if (validity_) validity_->fillDefaults(v);
                assignAutoIncrement(v);
                insertRaw(checked(encodeRecord(v, nullptr)));
            }
            writeHeader();
        },
        !changes.deletes.empty() || !changes.updates.empty());
}

void TableWriter::beginStaging() {
    if (stagedBase_ >= 0) return;
    stagedBase_ = recordCount();
    staged_.assign(size_t(stagedBase_), false);
    removals_.assign(size_t(stagedBase_), false);
    // Staged records take half as much memory as the changed pages.
    waiting_ = std::make_unique<Spool>(path_.parent_path(), size_t(context_.memoryBudget / 2), context_);
}

void TableWriter::markStaged(int64_t index) {
    beginStaging();
    if (index < 0 || index >= stagedBase_)
        throw ValueError(path_.string() + ": レコード " + std::to_string(index) + " はありません");
    if (staged_[size_t(index)])
        throw ValueError(path_.string() + ": レコード " + std::to_string(index) +
                         " が 1 つの文で 2 回変更されています");
    staged_[size_t(index)] = true;
    changed_ = true;
}

void TableWriter::stageUpdate(int64_t index, const std::vector<Value>& values, const std::vector<bool>& keep) {
    guarded(
        [&] {
            markStaged(index);
            // No record has moved yet: the index is still the record's own.
            Position pos = locate(index);
            std::string old = rawRecord(index);
            std::string raw = replacement(old, values, keep);
            if (!header_.isKeyed() || keyOf(raw) == keyOf(old)) {
                overwrite(pos, raw);
                return;
            }
            removals_[size_t(index)] = true;
            waiting_->push(raw);
        },
        true);
}

void TableWriter::stageDelete(int64_t index) {
    guarded(
        [&] {
            markStaged(index);
            const std::string old = rawRecord(index);
            if (validity_) validity_->checkRemoval(old);
            releaseBlobs(old, nullptr);
            removals_[size_t(index)] = true;
        },
        true);
}

void TableWriter::stageInsert(std::vector<Value> values) {
    guarded([&] {
        beginStaging();
        changed_ = true;
        // Taken by value: a large blob in it is not copied once more.
        if (validity_) validity_->fillDefaults(values);
        assignAutoIncrement(values);
        std::string raw = checked(encodeRecord(values, nullptr));
        // At the end of an unkeyed table a new record moves no other.
        if (header_.isKeyed())
            waiting_->push(raw);
        else
            insertRaw(raw);
    });
}

// Removals from the highest index down, so that each leaves the lower indexes where they
// were; then the waiting records go in.
void TableWriter::finishStaged() {
    if (stagedBase_ < 0) return;
    guarded(
        [&] {
            for (int64_t i = stagedBase_ - 1; i >= 0; --i)
                if (removals_[size_t(i)]) removeAt(locate(i));
            waiting_->forEach([&](std::string_view raw) { insertRaw(std::string(raw)); });
            writeHeader();
        },
        true);
    stagedBase_ = -1;
    staged_.clear();
    removals_.clear();
    waiting_.reset();
}

bool TableWriter::pending() const {
    return changed_ || tx_->pending();
}

void TableWriter::commit() {
    if (discarded_) {
        // Once said, the writer starts afresh from the files as they are.
        discarded_ = false;
        throw Error(
            path_.string() +
            ": 変更の途中で失敗したため、確定していなかった変更はすべて取り消されました。書き込まれたものはありません");
    }
    try {
        writePending();
    } catch (...) {
        // The commit's own failure says that nothing was written.
        discarded_ = false;
        throw;
    }
}

void TableWriter::writePending() {
    finishStaged();
    if (!pending()) return;
    guarded([&] {
        std::vector<uint8_t>& b = header_.bytes;
        // Change counters tell other readers that the table and its index moved on together.
        b[hdr::ChangeCount1] = uint8_t(std::max(2, (b[hdr::ChangeCount1] + 1) & 0xFF));
        b[hdr::ChangeCount2] = uint8_t(b[hdr::ChangeCount2] + 1);
        if (header_.hasExtension()) putLe32(&b[hdr::UpdateTime], uint32_t(std::time(nullptr)));
        tx_->write(db_, 0, b.data(), header_.hasExtension() ? hdr::ExtensionEnd : hdr::FixedEnd);
        writeHeader();
        if (px_ >= 0) {
            pxHeader_[hdr::IndexCounter] = 0;
            pxHeader_[hdr::IndexCounter + 1] = b[hdr::ChangeCount1];
            rebuildIndex();
        }
        updateSecondaryIndexes();
        tx_->commit();
    });
    if (validity_) validity_->committed();
    // The in-memory state already matches the files; reloading would cost a walk of the chain.
    changed_ = false;
    forgetTouched();
}

void TableWriter::rollback() {
    discarded_ = false;
    tx_->rollback();
    std::error_code ec;
    if (std::filesystem::exists(journalPathFor(path_), ec)) {
        // The failed commit could not play its own journal back either. Reading the table
        // again means playing it back under EXCLUSIVE, which this writer's own SHARED would
        // keep waiting out the lock timeout, to fail as "in use" in place of the real fault.
        // So the table is let go: whoever opens it next plays the journal back.
        tx_->useLock(nullptr);
        lock_.reset();
        abandoned_ = true;
        return;
    }
    load();
}

}  // namespace pdx
