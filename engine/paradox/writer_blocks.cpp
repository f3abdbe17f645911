// TableWriter's block chain: finding a record by its index, reading and writing blocks, taking
// blocks from the free list or the end of the file and giving them back, a full block split or
// a new one at the end, an emptied block merged away, keyed records placed by their key, and
// the header's counters.
#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "codec.h"
#include "collation.h"
#include "engine/text/codepage.h"
#include "table.h"
#include "transaction.h"
#include "writer.h"

namespace pdx {
namespace {

constexpr uint32_t kMaxBlocks = 65535;

}  // namespace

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

}  // namespace pdx
