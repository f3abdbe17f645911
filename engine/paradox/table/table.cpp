#include "engine/paradox/table/table.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/error.h"
#include "engine/paradox/format/blob_file.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/format/crypt.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/primary_index.h"
#include "engine/system_message.h"
#include "engine/text/ascii.h"
#include "engine/text/codepage.h"

namespace pdx {

// A companion of another table is never taken: see companionFiles.
std::optional<std::filesystem::path> findCompanion(const std::filesystem::path& table, std::string_view ext) {
    auto exact = table;
    exact.replace_extension(std::string(ext));
    std::error_code ec;
    if (std::filesystem::is_regular_file(exact, ec)) return exact;
    std::optional<std::filesystem::path> found;
    for (const auto& p : companionFiles(table)) {
        if (!text::equalIgnoreCase(p.extension().string(), ext) || !std::filesystem::is_regular_file(p, ec)) continue;
        if (!found || p.stem() == table.stem()) found = p;
    }
    return found;
}

namespace {

// A new table's journal without its .DB: the commit that was to create it never got far.
const std::filesystem::path& afterCreateRecovery(const std::filesystem::path& path, const EngineContext& context) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) recoverJournal(path, context);
    return path;
}

}  // namespace

Table::Table(const std::filesystem::path& path, Options options, const EngineContext& context)
    : context_(context), file_(afterCreateRecovery(path, context)), options_(options) {
    lock_ = std::make_unique<TableLock>(path, context_);
    ReadScope scope(*this);  // finds nothing loaded yet, and loads the header
    generation_ = 0;
}

// Reads the header (under SHARED) and forgets everything cached of the old state. Until the new
// header is believed the stamp stays unset: a refused header is read, and refused, again by the
// next scope, and never used.
void Table::reload() {
    stamp_ = {};
    file_.refreshSize();
    struct stat st {};
    if (::fstat(file_.fd(), &st) != 0)
        throw IoError(file_.displayName() + ": ファイルの大きさを読めません（" + systemMessage(errno) + "）");
    const Stamp stamp{int64_t(st.st_size), int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
    loadHeader();
    blocks_.clear();
    firstKeys_.clear();
    seen_.clear();
    nextBlock_ = prevBlock_ = 0;
    walked_ = 0;
    complete_ = false;
    cache_.clear();
    cacheNumber_ = 0;
    cacheFirst_ = cacheRecords_ = 0;
    cacheNext_ = 0;
    // A commit rewrites the .PX with the table: what was read of it is stale too.
    reached_.clear();
    index_.reset();
    indexFailed_ = false;
    blob_.reset();
    blobError_.clear();
    chainError_.clear();
    ++generation_;
    checkRecordCount();
    stamp_ = stamp;
}

// The most records the file's blocks can hold: each of the header's blocks that lies in the
// file full, the last one in it as far as the file goes. No more records than fit in the file's
// bytes are ever believed.
uint64_t Table::recordCapacity() const {
    const uint64_t size = file_.size(), blockSize = uint64_t(header_.blockSize());
    const uint64_t oneRecord = uint64_t(header_.headerSize) + kBlockHeaderSize + header_.recordSize;
    if (size < oneRecord || header_.fileBlocks == 0) return 0;
    const uint64_t last = std::min<uint64_t>(header_.fileBlocks, (size - oneRecord) / blockSize + 1);
    const uint64_t perBlock = uint64_t(header_.recordsPerBlock());
    const uint64_t lastStart = uint64_t(header_.headerSize) + (last - 1) * blockSize + kBlockHeaderSize;
    return (last - 1) * perBlock + std::min(perBlock, (size - lastStart) / header_.recordSize);
}

// A record count the blocks cannot hold, or records without a first block, are refused before
// anyone sizes anything by the count (a grid makes a row for each): the chain is walked at once
// (headers only, at most every block once), and what it holds is the message.
void Table::checkRecordCount() const {
    if (header_.recordCount == 0 || (header_.firstBlock != 0 && header_.recordCount <= recordCapacity())) return;
    walkUntil(-1);
    throw FormatError(file_.displayName() + ": ヘッダのレコード数 " + std::to_string(header_.recordCount) +
                      " はファイルのブロックに収まりません");  // not reached: the walk cannot hold them
}

void Table::loadHeader() {
    header_ = readTableHeader(file_);
    if (header_.fileType == FileType::PrimaryIndex)
        throw FormatError(file_.displayName() + ": テーブルではなく主索引のファイルです");
    const int codePage = options_.codePage ? options_.codePage : header_.textCodePage();
    try {
        codec_ = std::make_unique<text::Codec>(codePage);
    } catch (const Error& e) {
        throw ValueError(file_.displayName() + ": " + e.what());
    }
    convertFieldNames();
    offsets_ = schema_.offsets();
    keyWidth_ = 0;
    for (int i = 0; i < schema_.keyFieldCount; ++i) keyWidth_ += schema_.fields[size_t(i)].width();
}

// Under SHARED the files cannot change; what was cached holds while the stamp and the fixed
// header (with the change counters every commit bumps) are as they were.
bool Table::changedOnDisk() const {
    struct stat st {};
    if (::fstat(file_.fd(), &st) != 0) return true;
    if (!(Stamp{int64_t(st.st_size), int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)} == stamp_)) return true;
    uint8_t fixed[hdr::FixedEnd];
    if (uint64_t(st.st_size) < sizeof fixed || ::pread(file_.fd(), fixed, sizeof fixed, 0) != ssize_t(sizeof fixed))
        return true;
    return header_.bytes.size() < sizeof fixed || std::memcmp(fixed, header_.bytes.data(), sizeof fixed) != 0;
}

void Table::enterRead() const {
    if (readers_ > 0) {
        ++readers_;
        return;
    }
    auto* self = const_cast<Table*>(this);  // the same table; its picture of the files is renewed
    struct stat now {
    }, open{};
    if (::stat(path().c_str(), &now) != 0)
        throw IoError(file_.displayName() + ": テーブルのファイルがなくなっています");
    if (::fstat(file_.fd(), &open) == 0 && (now.st_ino != open.st_ino || now.st_dev != open.st_dev)) {
        // Another file took the name (the table was dropped and made again).
        self->file_ = File(path());
        self->lock_ = std::make_unique<TableLock>(path(), context_);
        self->stamp_ = {};
    }
    lock_->lockShared();
    readers_ = 1;
    try {
        if (lock_->takeRestored()) {
            self->file_ = File(path());
            self->stamp_ = {};
        }
        if (changedOnDisk()) self->reload();
    } catch (...) {
        readers_ = 0;
        lock_->unlock();
        throw;
    }
}

void Table::leaveRead() const {
    if (--readers_ == 0) lock_->unlock();
}

Table::~Table() = default;

int Table::codePage() const {
    return codec_->codePage();
}

void Table::convertFieldNames() {
    schema_ = header_.schema;
    for (size_t i = 0; i < schema_.fields.size(); ++i) {
        try {
            schema_.fields[i].name = codec_->toUtf8(header_.schema.fields[i].name);
        } catch (const Error& e) {
            throw FormatError(file_.displayName() + ": フィールド " + std::to_string(i + 1) + " の名前がコードページ " +
                              std::to_string(codec_->codePage()) + " の文字列として正しくありません");
        }
    }
}

// Reads one more block header of the chain, checking it against everything walked so far.
// With `whole` (a scan has come to the block) the records come in the same read and the block
// becomes the cached one.
void Table::walkOneBlock(bool whole) const {
    const int recordSize = header_.recordSize;
    const uint16_t n = nextBlock_;
    const auto where = file_.displayName() + ": ブロック " + std::to_string(n);
    if (n > header_.fileBlocks)
        throw FormatError(where + " は範囲の外です（テーブルのブロックは " + std::to_string(header_.fileBlocks) +
                          " 個）");
    if (seen_[n]) throw FormatError(where + " がブロックの連鎖に 2 度現れます（循環しています）");
    seen_[n] = true;
    const uint64_t off = blockOffset(header_, n);
    if (!file_.contains(off, kBlockHeaderSize)) throw FormatError(where + " がファイルの終わりを越えています");
    std::string head(whole ? size_t(header_.blockSize()) : kBlockHeaderSize + size_t(keyWidth_), '\0');
    const size_t have = size_t(std::min<uint64_t>(head.size(), file_.size() - off));
    readInBlock(n, 0, have, head.data());
    const auto* bh = reinterpret_cast<const uint8_t*>(head.data());
    const uint16_t next = le16(bh + blk::Next), back = le16(bh + blk::Previous);
    const int16_t addDataSize = static_cast<int16_t>(le16(bh + blk::LastRecord));
    if (back != prevBlock_)
        throw FormatError(where + " の前のブロックが " + std::to_string(prevBlock_) + " でなく " +
                          std::to_string(back) + " になっています");
    int records = 0;
    if (addDataSize >= 0) {
        if (addDataSize % recordSize != 0)
            throw FormatError(where + " のレコード領域 " + std::to_string(addDataSize) + " バイトがレコードの大きさ " +
                              std::to_string(recordSize) + " の倍数ではありません");
        records = addDataSize / recordSize + 1;
    } else if (addDataSize != -recordSize) {
        throw FormatError(where + " のレコード領域の大きさ " + std::to_string(addDataSize) + " は正しくありません");
    }
    if (records > header_.recordsPerBlock())
        throw FormatError(where + " はレコードが " + std::to_string(records) + " 件あるとしていますが、入るのは " +
                          std::to_string(header_.recordsPerBlock()) + " 件までです");
    if (!file_.contains(off, kBlockHeaderSize + uint64_t(records) * recordSize))
        throw FormatError(where + " が途中で切れています: レコードがファイルの終わりを越えています");
    if (walked_ + uint64_t(records) > header_.recordCount)
        throw FormatError(file_.displayName() + ": ヘッダのレコード数は " + std::to_string(header_.recordCount) +
                          " ですが、ブロックにはそれより多くあります");
    blocks_.push_back({n, uint16_t(records), uint32_t(walked_)});
    std::string_view key = std::string_view(head).substr(kBlockHeaderSize);
    firstKeys_.append(key.substr(0, std::min(key.size(), size_t(keyWidth_))));
    firstKeys_.resize(blocks_.size() * size_t(keyWidth_), '\0');
    walked_ += uint64_t(records);
    prevBlock_ = n;
    nextBlock_ = next;
    if (whole) {
        cache_.assign(head, kBlockHeaderSize, size_t(records) * size_t(recordSize));
        cacheNumber_ = n;
        cacheFirst_ = blocks_.back().firstRecord;
        cacheRecords_ = records;
        cacheNext_ = next;
    }
}

// Walks until record `index` is in the directory. Once every record is, the rest of the chain
// (which may hold only empty blocks) is walked too, to close the directory.
// A chain found damaged stays so until the files change: every later walk says the same.
void Table::walkUntil(int64_t index) const {
    if (!chainError_.empty()) throw FormatError(chainError_);
    if (complete_) return;
    if (seen_.empty()) {
        seen_.assign(size_t(header_.fileBlocks) + 1, false);
        nextBlock_ = header_.firstBlock;
    }
    try {
        while (nextBlock_ != 0 && (index < 0 || walked_ <= uint64_t(index) || walked_ == header_.recordCount))
            walkOneBlock(index >= 0 && uint64_t(index) == walked_);
    } catch (const FormatError& e) {
        chainError_ = e.what();
        throw;
    }
    if (nextBlock_ != 0) return;
    complete_ = true;
    if (walked_ != header_.recordCount) {
        chainError_ = file_.displayName() + ": ヘッダのレコード数は " + std::to_string(header_.recordCount) +
                      " ですが、ブロックには " + std::to_string(walked_) + " 件あります";
        throw FormatError(chainError_);
    }
}

const std::vector<BlockInfo>& Table::blocks() const {
    ReadScope scope(*this);
    walkUntil(-1);
    return blocks_;
}

std::vector<Table::BlockHash> Table::blockHashes(uint64_t (*hash)(std::string_view)) const {
    ReadScope scope(*this);
    constexpr size_t kBlocksPerRead = 64;  // 256 KiB of 4 KiB blocks: hashed while still in the cache
    const size_t size = size_t(header_.blockSize());
    const int recordSize = header_.recordSize;
    const uint16_t count = header_.fileBlocks;
    struct Head {
        uint16_t next = 0, previous = 0;
        int records = -1;  // -1: not read, or not a sound data block
        uint64_t hash = 0;
    };
    std::vector<Head> heads(size_t(count) + 1);
    std::string run;
    for (uint32_t first = 1; first <= count && recordSize > 0; first += kBlocksPerRead) {
        const uint64_t off = blockOffset(header_, uint16_t(first));
        if (off >= file_.size()) break;
        const size_t blocks = std::min<size_t>(kBlocksPerRead, size_t(count) - first + 1);
        run.resize(size_t(std::min<uint64_t>(blocks * size, file_.size() - off)));
        file_.read(off, run.size(), run.data());
        for (size_t i = 0; (i + 1) * size <= run.size(); ++i) {
            auto* p = reinterpret_cast<uint8_t*>(run.data() + i * size);
            const auto n = uint16_t(first + i);
            if (header_.encrypted) crypt::decryptDbBlock(p, size, header_.encryptionKey, n);
            Head& h = heads[n];
            h.next = le16(p + blk::Next);
            h.previous = le16(p + blk::Previous);
            const auto last = static_cast<int16_t>(le16(p + blk::LastRecord));
            int records = last == -recordSize ? 0 : last >= 0 && last % recordSize == 0 ? last / recordSize + 1 : -1;
            if (records > header_.recordsPerBlock()) records = -1;
            h.records = records;
            if (records >= 0)
                h.hash = hash(std::string_view(run.data() + i * size + kBlockHeaderSize, size_t(records) * recordSize));
        }
    }
    std::vector<BlockHash> chain;
    std::vector<bool> seen(size_t(count) + 1, false);
    uint64_t walked = 0;
    bool sound = true;
    for (uint16_t n = header_.recordCount ? header_.firstBlock : 0, previous = 0; n != 0 && sound;) {
        sound = n <= count && !seen[n] && heads[n].records >= 0 && heads[n].previous == previous;
        if (!sound) break;
        seen[n] = true;
        chain.push_back({{n, uint16_t(heads[n].records), uint32_t(walked)}, heads[n].hash});
        walked += uint64_t(heads[n].records);
        previous = n;
        n = heads[n].next;
    }
    if (sound && walked == header_.recordCount) return chain;
    // The walk of the directory says what is wrong; should it find nothing, its blocks are used.
    chain.clear();
    for (const auto& info : blocks()) chain.push_back({info, hash(blockRecords(info.number, info.records))});
    return chain;
}

std::string Table::blockRecords(uint16_t number, int records) const {
    ReadScope scope(*this);
    std::string out(size_t(records) * header_.recordSize, '\0');
    if (!out.empty()) readInBlock(number, kBlockHeaderSize, out.size(), out.data());
    return out;
}

std::string_view Table::firstKey(size_t block) const {
    return std::string_view(firstKeys_).substr(block * size_t(keyWidth_), size_t(keyWidth_));
}

int64_t Table::keyBound(std::string_view key, bool orEqual) const {
    ReadScope scope(*this);
    if (key.size() > size_t(keyWidth_)) key = key.substr(0, size_t(keyWidth_));
    if (recordCount() == 0) return 0;
    // Whether a password-protected table's .PX is scrambled too is not known: its chain is used.
    if (!indexFailed_ && !complete_ && !header_.encrypted) {
        try {
            return keyBoundByIndex(key, orEqual);
        } catch (const FormatError& e) {  // IndexOutOfDate, or a block that is not as the index says
            indexFailed_ = true;
            reached_.clear();
            cacheNumber_ = 0;
            reportIndexOutOfDate(path(), e.what(), context_);
        } catch (const IoError& e) {
            indexFailed_ = true;
            reached_.clear();
            cacheNumber_ = 0;
            reportIndexOutOfDate(path(), e.what(), context_);
        }
    }
    return keyBoundByChain(key, orEqual);
}

int64_t Table::keyBoundByIndex(std::string_view key, bool orEqual) const {
    if (!index_) {
        auto px = findCompanion(path(), ".PX");
        if (!px) throw IndexOutOfDate(file_.displayName() + ": 主索引 (.PX) がありません");
        index_ = std::make_unique<IndexReader>(*px, header_);
    }
    const IndexLeaf hit = index_->find(key, orEqual);
    readBlock(hit.entry.block, hit.firstRecord, hit.entry.records, -1);
    if (cache_.compare(0, size_t(keyWidth_), hit.entry.key) != 0)
        throw IndexOutOfDate(file_.displayName() + ": ブロック " + std::to_string(hit.entry.block) +
                             " の先頭のキーが主索引の項目のキーと違います");
    auto before = [&](int64_t i) {
        std::string_view k = std::string_view(cache_).substr(size_t(i) * header_.recordSize, key.size());
        int c = k.compare(key);
        return orEqual ? c < 0 : c <= 0;
    };
    int64_t first = 0, last = cacheRecords_;
    while (first < last) {
        int64_t mid = first + (last - first) / 2;
        if (before(mid))
            first = mid + 1;
        else
            last = mid;
    }
    return cacheFirst_ + first;
}

int64_t Table::keyBoundByChain(std::string_view key, bool orEqual) const {
    const auto& dir = blocks();
    auto before = [&](std::string_view k) {
        int c = k.substr(0, key.size()).compare(key);
        return orEqual ? c < 0 : c <= 0;
    };
    // The first block whose first key is not before the bound; the bound lies in the block
    // ahead of it, or at its start.
    size_t lo = 0, hi = dir.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (before(firstKey(mid)))
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return 0;
    const BlockInfo& b = dir[lo - 1];
    int64_t first = b.firstRecord, last = int64_t(b.firstRecord) + b.records;
    while (first < last) {
        int64_t mid = first + (last - first) / 2;
        if (before(rawRecord(mid)))
            first = mid + 1;
        else
            last = mid;
    }
    return first;
}

// A password-protected table's block is read whole and unscrambled; the key needs no password.
void Table::readInBlock(uint16_t n, size_t pos, size_t len, char* out) const {
    const uint64_t off = blockOffset(header_, n);
    if (!header_.encrypted) {
        file_.read(off + pos, len, out);
        return;
    }
    std::string block(size_t(header_.blockSize()), '\0');
    if (!file_.contains(off, block.size()))
        throw FormatError(file_.displayName() + ": ブロック " + std::to_string(n) +
                          " がファイルの終わりで切れています（パスワードで保護されたテーブル）");
    file_.read(off, block.size(), block.data());
    crypt::decryptDbBlock(reinterpret_cast<uint8_t*>(block.data()), block.size(), header_.encryptionKey, n);
    std::memcpy(out, block.data() + pos, len);
}

// Reads data block `number` whole into the cache as the block whose first record is
// `firstRecord`, checking its record count (against `expectRecords` too, when not negative) and
// its link back (against `expectPrevious`, when not negative).
void Table::readBlock(uint16_t number, uint32_t firstRecord, int expectRecords, int expectPrevious) const {
    if (cacheNumber_ == number && cacheFirst_ == firstRecord) return;
    const auto where = file_.displayName() + ": ブロック " + std::to_string(number);
    const uint64_t off = blockOffset(header_, number);
    if (number < 1 || number > header_.fileBlocks || !file_.contains(off, kBlockHeaderSize))
        throw FormatError(where + " は範囲の外です");
    std::string bytes(size_t(std::min<uint64_t>(uint64_t(header_.blockSize()), file_.size() - off)), '\0');
    readInBlock(number, 0, bytes.size(), bytes.data());
    const auto* bh = reinterpret_cast<const uint8_t*>(bytes.data());
    const int16_t add = static_cast<int16_t>(le16(bh + blk::LastRecord));
    const int recordSize = header_.recordSize;
    const int records = add >= 0 && add % recordSize == 0 ? add / recordSize + 1 : -1;
    if (records < 1 || records > header_.recordsPerBlock() ||
        bytes.size() < kBlockHeaderSize + size_t(records) * size_t(recordSize) ||
        uint64_t(firstRecord) + uint64_t(records) > header_.recordCount)
        throw FormatError(where + " には主索引の項目や連鎖が示すレコードがありません");
    if (expectRecords >= 0 && records != expectRecords)
        throw IndexOutOfDate(where + " のレコードは " + std::to_string(records) + " 件ですが、主索引の項目では " +
                             std::to_string(expectRecords) + " 件です");
    if (expectPrevious >= 0 && le16(bh + blk::Previous) != expectPrevious)
        throw FormatError(where + " の前のブロックが " + std::to_string(expectPrevious) + " になっていません");
    cache_.assign(bytes, kBlockHeaderSize, size_t(records) * size_t(recordSize));
    cacheNumber_ = number;
    cacheFirst_ = firstRecord;
    cacheRecords_ = records;
    cacheNext_ = le16(bh + blk::Next);
    reached_[firstRecord] = {number, uint16_t(records), cacheNext_};
}

// Brings record `index` into the cache from the blocks reached through the index, or the block
// after one of them; false when it is in none of them.
bool Table::followReached(int64_t index) const {
    if (reached_.empty()) return false;
    auto it = reached_.upper_bound(uint32_t(index));
    if (it == reached_.begin()) return false;
    --it;
    const uint32_t first = it->first;
    const ReachedBlock b = it->second;
    if (index < int64_t(first) + b.records) {
        readBlock(b.number, first, b.records, -1);
        return true;
    }
    if (index == int64_t(first) + b.records && b.next != 0) {
        readBlock(b.next, first + b.records, -1, b.number);
        return true;
    }
    return false;
}

std::string_view Table::rawRecord(int64_t index) const {
    ReadScope scope(*this);
    if (index < 0 || index >= recordCount())
        throw std::out_of_range(file_.displayName() + ": レコード " + std::to_string(index) + " はありません");
    if (!cached(index) && !followReached(index)) {
        if (uint64_t(index) >= walked_ || (!complete_ && uint64_t(index) + 1 == header_.recordCount)) walkUntil(index);
    }
    if (!cached(index)) {
        auto it = std::upper_bound(blocks_.begin(), blocks_.end(), uint32_t(index),
                                   [](uint32_t i, const BlockInfo& b) { return i < b.firstRecord; });
        --it;  // the directory starts at record 0 and blocks_ is never empty here
        cache_.resize(size_t(it->records) * header_.recordSize);
        readInBlock(it->number, kBlockHeaderSize, cache_.size(), cache_.data());
        cacheNumber_ = it->number;
        cacheFirst_ = it->firstRecord;
        cacheRecords_ = it->records;
        cacheNext_ = 0;
    }
    size_t pos = size_t(index - cacheFirst_) * header_.recordSize;
    return std::string_view(cache_).substr(pos, header_.recordSize);
}

int64_t Table::blockOf(int64_t index, std::string& out, int64_t until) const {
    ReadScope scope(*this);
    if (complete_ && !header_.encrypted && index >= 0 && index < recordCount()) return runOf(index, out, until);
    rawRecord(index);  // brings the block into the cache
    out.assign(cache_);
    return cacheFirst_;
}

// The walked directory's blocks from the one holding `index`, as far as they lie one after
// the other in the file (as a table written in one go has them) and hold records before
// `until`, in one read of at most kRunBytes: a scan then costs a read per run rather than per
// block. Each block's records are moved together over its block header.
int64_t Table::runOf(int64_t index, std::string& out, int64_t until) const {
    constexpr size_t kRunBytes = 64 * 1024;
    auto first = std::upper_bound(blocks_.begin(), blocks_.end(), uint32_t(index),
                                  [](uint32_t i, const BlockInfo& b) { return i < b.firstRecord; }) -
                 1;
    const size_t blockSize = size_t(header_.blockSize()), recordSize = header_.recordSize;
    auto last = first;
    while (last + 1 != blocks_.end() && (last + 1)->number == last->number + 1 &&
           int64_t((last + 1)->firstRecord) < until && size_t(last + 2 - first) * blockSize <= kRunBytes)
        ++last;
    const size_t span = size_t(last - first) * blockSize + kBlockHeaderSize + size_t(last->records) * recordSize;
    out.resize(span);
    file_.read(blockOffset(header_, first->number), span, out.data());
    size_t kept = 0;
    for (auto b = first; b <= last; ++b) {
        const size_t bytes = size_t(b->records) * recordSize;
        std::memmove(out.data() + kept, out.data() + size_t(b - first) * blockSize + kBlockHeaderSize, bytes);
        kept += bytes;
    }
    out.resize(kept);
    return first->firstRecord;
}

}  // namespace pdx
