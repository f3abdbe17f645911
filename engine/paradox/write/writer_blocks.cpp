// TableWriter's block chain: finding a record by its index, reading and writing blocks, taking
// blocks from the free list or the end of the file and giving them back, a full block split or
// a new one at the end, an emptied block merged away, keyed records placed by their key, and
// the header's counters.
#include <algorithm>
#include <cstring>

#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/collation.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "engine/text/codepage.h"

namespace pdx {
namespace {

constexpr uint32_t kMaxBlocks = 65535;
constexpr int kLargestBlockKiB = 32;

// A full table says how to give it room: the same records in larger blocks.
std::string fullTableMessage(const std::filesystem::path& db, int blockSizeKiB) {
    std::string message = db.string() + ": テーブルがいっぱいです（" + std::to_string(kMaxBlocks) +
                          " ブロック、1 ブロック " + std::to_string(blockSizeKiB) + " KiB）";
    if (blockSizeKiB >= kLargestBlockKiB) return message + "。これより大きなブロックはありません";
    const std::string dir = db.parent_path().empty() ? "." : db.parent_path().string();
    return message + "。大きなブロックに移すと続けて入ります: pdx rebuild \"" + dir + "\" \"" + db.stem().string() +
           "\" --block-size " + std::to_string(kLargestBlockKiB);
}

}  // namespace

uint64_t TableWriter::offsetOf(uint16_t block) const {
    return blockOffset(state_->header, block);
}

// Forgets the first record indexes that a change of state_->chain[chainPos] or of the blocks after it
// may have moved.
void TableWriter::countsChangedAfter(size_t chainPos) {
    state_->knownFirsts = std::min(state_->knownFirsts, chainPos);
}

int64_t TableWriter::firstRecordOf(size_t chainPos) const {
    state_->firsts.resize(state_->chain.size());
    state_->knownFirsts = std::min(state_->knownFirsts, state_->chain.size());
    for (; state_->knownFirsts <= chainPos; ++state_->knownFirsts) {
        const size_t i = state_->knownFirsts;
        state_->firsts[i] = i == 0 ? state_->windowFirst : state_->firsts[i - 1] + state_->chain[i - 1].records;
    }
    return state_->firsts[chainPos];
}

TableWriter::Position TableWriter::locate(int64_t index) const {
    if (index < 0 || index >= recordCount())
        throw ValueError(path_.string() + ": レコード " + std::to_string(index) + " はありません");
    const_cast<TableWriter*>(this)->reach(index);
    if (state_->chain.empty()) throw FormatError(path_.string() + ": レコードがあるのにブロックがありません");
    firstRecordOf(0);
    while (state_->knownFirsts < state_->chain.size() &&
           state_->firsts[state_->knownFirsts - 1] + state_->chain[state_->knownFirsts - 1].records <= index)
        firstRecordOf(state_->knownFirsts);
    const size_t last = state_->knownFirsts - 1;
    if (index >= state_->firsts[last] + state_->chain[last].records)
        throw FormatError(path_.string() + ": レコード " + std::to_string(index) + " がブロックの中に見つかりません");
    auto it = std::upper_bound(state_->firsts.begin(), state_->firsts.begin() + long(state_->knownFirsts), index);
    const size_t pos = size_t(it - state_->firsts.begin()) - 1;
    return {pos, int(index - state_->firsts[pos])};
}

std::string TableWriter::readBlockRecords(size_t chainPos) const {
    const auto& b = state_->chain[chainPos];
    const_cast<TableWriter*>(this)->checkStored(b.number);
    return state_->tx->read(state_->db, offsetOf(b.number) + kBlockHeaderSize,
                            size_t(b.records) * state_->header.recordSize);
}

std::string TableWriter::rawRecord(int64_t index) const {
    Position p = locate(index);
    const_cast<TableWriter*>(this)->checkStored(state_->chain[p.chain].number);
    return state_->tx->read(
        state_->db,
        offsetOf(state_->chain[p.chain].number) + kBlockHeaderSize + uint64_t(p.slot) * state_->header.recordSize,
        state_->header.recordSize);
}

void TableWriter::writeBlockLinks(size_t chainPos) {
    uint8_t h[kBlockHeaderSize];
    const auto& b = state_->chain[chainPos];
    checkStored(b.number);
    putLe16(h + blk::Next, nextOf(chainPos));
    putLe16(h + blk::Previous, previousOf(chainPos));
    putLe16(h + blk::LastRecord, uint16_t(int16_t((int(b.records) - 1) * state_->header.recordSize)));
    state_->tx->write(state_->db, offsetOf(b.number), h, sizeof h);
}

// Writes a block's records, zeroing the rest of it so that no stale record stays behind.
void TableWriter::writeBlock(size_t chainPos, const std::string& records) {
    touch(chainPos);
    auto& b = state_->chain[chainPos];
    checkStored(b.number);
    b.records = uint16_t(records.size() / state_->header.recordSize);
    countsChangedAfter(chainPos + 1);
    b.key = records.substr(0, size_t(state_->keyWidth));
    std::string bytes(size_t(state_->header.blockSize()) - kBlockHeaderSize, '\0');
    std::memcpy(bytes.data(), records.data(), records.size());
    state_->tx->write(state_->db, offsetOf(b.number) + kBlockHeaderSize, bytes);
    writeBlockLinks(chainPos);
    state_->changed = true;
}

uint16_t TableWriter::allocateBlock() {
    if (!state_->free.empty()) {
        uint16_t n = state_->free.front();
        state_->free.erase(state_->free.begin());
        return n;
    }
    if (state_->header.fileBlocks >= kMaxBlocks) throw Error(fullTableMessage(path_, state_->header.blockSizeKiB));
    return ++state_->header.fileBlocks;
}

void TableWriter::freeBlock(uint16_t number) {
    checkStored(number);
    std::string bytes(size_t(state_->header.blockSize()), '\0');
    auto* h = reinterpret_cast<uint8_t*>(bytes.data());
    putLe16(h + blk::Next, state_->free.empty() ? 0 : state_->free.front());
    putLe16(h + blk::LastRecord, uint16_t(int16_t(-state_->header.recordSize)));
    state_->tx->write(state_->db, offsetOf(number), bytes);
    state_->free.insert(state_->free.begin(), number);
}

// An empty table has no blocks at all, as Paradox leaves it.
void TableWriter::makeEmpty() {
    state_->chain.clear();
    state_->partial = false;
    state_->outside = 0;
    countsChangedAfter(0);
    state_->free.clear();
    state_->header.fileBlocks = 0;
    state_->tx->truncate(state_->db, state_->header.headerSize);
}

void TableWriter::insertInto(size_t chainPos, int slot, const std::string& raw) {
    const int capacity = state_->header.recordsPerBlock();
    std::string records = readBlockRecords(chainPos);
    records.insert(size_t(slot) * state_->header.recordSize, raw);
    if (state_->chain[chainPos].records < capacity) {
        writeBlock(chainPos, records);
        return;
    }
    // A full block: at the end of the chain a new block takes the overflow; elsewhere the
    // block splits in half.
    const bool appending = chainPos + 1 == state_->chain.size() && nextOf(chainPos) == 0 && slot == capacity;
    int keep = appending ? capacity : (capacity + 1) / 2;
    uint16_t fresh = allocateBlock();
    state_->chain.insert(state_->chain.begin() + long(chainPos) + 1, ChainBlock{fresh, 0, {}});
    countsChangedAfter(chainPos + 1);
    writeBlock(chainPos, records.substr(0, size_t(keep) * state_->header.recordSize));
    writeBlock(chainPos + 1, records.substr(size_t(keep) * state_->header.recordSize));
    if (chainPos + 2 < state_->chain.size())
        writeBlockLinks(chainPos + 2);
    else if (uint16_t after = nextOf(chainPos + 1))
        relinkOutside(after, blk::Previous, state_->chain[chainPos].number, fresh);
}

int64_t TableWriter::insertAtEnd(const std::string& raw) {
    place(&raw, -1);
    if (state_->chain.empty()) {
        state_->chain.push_back({allocateBlock(), 0});
        writeBlock(0, raw);
        return 0;
    }
    size_t last = state_->chain.size() - 1;
    int64_t index = recordCount();
    insertInto(last, state_->chain[last].records, raw);
    return index;
}

int64_t TableWriter::insertKeyed(const std::string& raw) {
    place(&raw, -1);
    if (state_->chain.empty()) return insertAtEnd(raw);
    const std::string key = keyOf(raw);
    if (state_->partial) {
        // The key belongs in the window only between its first key and the next block's.
        bool inside = state_->before == 0 || compareKey(state_->chain.front().key, key, raw) <= 0;
        if (inside && state_->after != 0) {
            const std::string next = state_->tx->read(state_->db, offsetOf(state_->after) + kBlockHeaderSize,
                                                      size_t(state_->keyWidth));
            inside = compareKey(next, key, raw) > 0;
        }
        if (!inside) widen();
    }
    // The last block whose first key is not above the new key.
    size_t lo = 0, hi = state_->chain.size();
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        (compareKey(state_->chain[mid].key, key, raw) <= 0 ? lo : hi) = mid;
    }
    std::string records = readBlockRecords(lo);
    int count = state_->chain[lo].records, left = 0, right = count;
    auto keyAt = [&](int slot) {
        return std::string_view(records).substr(size_t(slot) * state_->header.recordSize, size_t(state_->keyWidth));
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
    Collation::Result r = state_->collation->compareKeys(state_->keyFields, stored, key);
    if (!r.unknown) return r.order;
    auto shown = [&](uint8_t c) { return "「" + state_->codec->toUtf8Lossy(std::string(1, char(c))) + "」"; };
    throw CollationError(path_.filename().string() + ": 並び順「" + state_->collation->name() + "」での文字" +
                         shown(r.unknown->a) + "と" + shown(r.unknown->b) + "の前後は確かめられていないため、キー " +
                         describeKey(raw) + " のレコードの位置を決められません");
}

int64_t TableWriter::insertRaw(const std::string& raw) {
    int64_t index = state_->header.isKeyed() ? insertKeyed(raw) : insertAtEnd(raw);
    ++state_->header.recordCount;
    writeHeader();
    return index;
}

void TableWriter::removeAt(Position pos) {
    // A window that would lose its last block, or its first block when that one stays first
    // in the table, first takes the whole chain.
    if (state_->partial && state_->chain[pos.chain].records == 1 &&
        (state_->chain.size() == 1 || (pos.chain == 0 && previousOf(0) == 0)))
        pos.chain += widen();
    touch(pos.chain);
    std::string records = readBlockRecords(pos.chain);
    records.erase(size_t(pos.slot) * state_->header.recordSize, state_->header.recordSize);
    --state_->header.recordCount;
    if (!records.empty()) {
        writeBlock(pos.chain, records);
    } else if (chainBlocks() == 1) {
        makeEmpty();
    } else if (pos.chain == 0 && previousOf(0) == 0) {
        // The first block stays first: it takes the next block's records and that one is freed.
        touch(1);
        std::string next = readBlockRecords(1);
        uint16_t freed = state_->chain[1].number;
        state_->chain.erase(state_->chain.begin() + 1);
        countsChangedAfter(1);
        writeBlock(0, next);
        if (state_->chain.size() > 1)
            writeBlockLinks(1);
        else if (uint16_t after = nextOf(0))
            relinkOutside(after, blk::Previous, freed, state_->chain[0].number);
        freeBlock(freed);
    } else {
        uint16_t freed = state_->chain[pos.chain].number;
        checkStored(freed);
        const uint16_t previous = previousOf(pos.chain), next = nextOf(pos.chain);
        state_->chain.erase(state_->chain.begin() + long(pos.chain));
        countsChangedAfter(pos.chain);
        if (pos.chain > 0)
            writeBlockLinks(pos.chain - 1);
        else if (previous)
            relinkOutside(previous, blk::Next, freed, next);
        if (pos.chain < state_->chain.size())
            writeBlockLinks(pos.chain);
        else if (next)
            relinkOutside(next, blk::Previous, freed, previous);
        freeBlock(freed);
    }
    state_->changed = true;
    writeHeader();
}

void TableWriter::overwrite(Position pos, const std::string& raw) {
    checkStored(state_->chain[pos.chain].number);
    touch(pos.chain);
    if (pos.slot == 0) state_->chain[pos.chain].key = raw.substr(0, size_t(state_->keyWidth));
    state_->tx->write(
        state_->db,
        offsetOf(state_->chain[pos.chain].number) + kBlockHeaderSize + uint64_t(pos.slot) * state_->header.recordSize,
        raw);
    state_->changed = true;
}

void TableWriter::writeHeader() {
    std::vector<uint8_t>& b = state_->header.bytes;
    putLe32(&b[hdr::RecordCount], state_->header.recordCount);
    const State& s = *state_;
    // Past the window's ends the chain's first and last blocks stay as committed.
    const bool firstOutside = s.partial && (s.chain.empty() || s.before != 0);
    const bool lastOutside = s.partial && (s.chain.empty() || s.after != 0);
    putLe16(&b[hdr::BlocksInUse], uint16_t(chainBlocks()));
    putLe16(&b[hdr::FileBlocks], state_->header.fileBlocks);
    putLe16(&b[hdr::FirstBlock],
            firstOutside ? s.committed.firstBlock : s.chain.empty() ? 0 : s.chain.front().number);
    putLe16(&b[hdr::LastBlock], lastOutside ? s.committed.lastBlock : s.chain.empty() ? 0 : s.chain.back().number);
    putLe16(&b[hdr::MaxBlocks], state_->header.fileBlocks);
    putLe32(&b[hdr::AutoIncrement], state_->header.autoIncrement);
    putLe16(&b[hdr::FirstFreeBlock], state_->free.empty() ? 0 : state_->free.front());
    state_->tx->write(state_->db, 0, b.data(), hdr::FixedEnd);
}

}  // namespace pdx
