#include "engine/paradox/write/blob_store.h"

#include <algorithm>

#include "engine/error.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/journal/transaction.h"

namespace pdx {
namespace {

// The data area of a sub-allocated block, in 16-byte chunks: after the slot table, up to the
// block's end. A slot's chunk offset is one byte, so 255 is the last chunk that can start data.
constexpr uint32_t kFirstDataChunk = 0x150 / mb::ChunkSize;
constexpr uint32_t kChunksPerBlock = mb::BlockUnit / mb::ChunkSize;
constexpr uint32_t kMaxUnits = 0xFFFF;

// Header block constants of a fresh .MB, as every unencrypted file we have seen holds them.
std::string newHeaderBlock() {
    std::string b(mb::BlockUnit, '\0');
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    p[mb::block::Type] = mb::HeaderBlock;
    putLe16(p + mb::block::Units, 1);
    putLe16(p + mb::head::ModCounter, 1);
    const uint8_t constant[] = {0x82, 0x73, 0x02, 0x00, 0x29, 0x00};
    std::copy(std::begin(constant), std::end(constant), p + mb::head::Constant);
    putLe16(p + mb::head::BaseSize, 0x1000);
    putLe16(p + mb::head::SubSize, 0x1000);
    p[mb::head::ChunkSize] = mb::ChunkSize;
    putLe16(p + mb::head::SlotCount, mb::SlotCount);
    putLe16(p + mb::head::SmallLimit, mb::SmallLimit);
    putLe16(p + mb::head::Constant29, 0x02A1);
    return b;
}

struct Slot {
    uint8_t chunk = 0, chunks = 0, last = 0;
    uint16_t mod = 0;
    bool used() const { return chunk != 0 && chunks != 0 && last != 0 && last <= mb::ChunkSize; }
    uint32_t length() const { return (chunks - 1u) * mb::ChunkSize + last; }
};

Slot slotAt(const std::string& block, uint32_t index) {
    const auto* p = reinterpret_cast<const uint8_t*>(block.data()) + mb::SlotTableOffset + mb::SlotSize * index;
    return Slot{p[mb::slot::Chunk], p[mb::slot::Chunks], p[mb::slot::LastBytes], le16(p + mb::slot::ModNumber)};
}

// First run of `need` free chunks between the used slots, or 0 when none is long enough.
uint32_t findGap(const std::string& block, uint32_t need) {
    std::vector<std::pair<uint32_t, uint32_t>> used;
    for (uint32_t i = 0; i < mb::SlotCount; ++i) {
        Slot s = slotAt(block, i);
        if (s.used()) used.emplace_back(s.chunk, s.chunk + s.chunks);
    }
    std::sort(used.begin(), used.end());
    uint32_t start = kFirstDataChunk;
    for (auto [from, to] : used) {
        if (from >= start && from - start >= need) return start;
        start = std::max(start, to);
    }
    return kChunksPerBlock - std::min(start, kChunksPerBlock) >= need ? start : 0;
}

// The highest free slot index (slots are handed out from the top), or -1.
int freeSlot(const std::string& block) {
    for (int i = int(mb::SlotCount) - 1; i >= 0; --i)
        if (!slotAt(block, uint32_t(i)).used()) return i;
    return -1;
}

}  // namespace

BlobStore::BlobStore(Transaction& tx, int file) : tx_(tx), file_(file) {
    if (tx_.size(file_) == 0)
        tx_.write(file_, 0, newHeaderBlock());
    else
        scan();
}

std::string BlobStore::name() const {
    return tx_.path(file_).string();
}

void BlobStore::scan() {
    const uint64_t size = tx_.size(file_);
    if (size % mb::BlockUnit != 0)
        throw FormatError(name() + ": 値のファイルの大きさ " + std::to_string(size) + " が 4096 の倍数ではありません");
    if (tx_.read(file_, mb::block::Type, 1)[0] != char(mb::HeaderBlock))
        throw FormatError(name() +
                          ": メモ・バイナリの値のファイルではありません（最初のブロックがヘッダではありません）");
    for (uint64_t off = mb::BlockUnit; off < size;) {
        uint8_t head[mb::block::HeadSize];
        tx_.read(file_, off, sizeof head, head);
        const uint8_t type = head[mb::block::Type];
        const uint16_t units = le16(head + mb::block::Units);
        const std::string where = name() + ": 位置 " + std::to_string(off) + " のブロック";
        if (type != mb::SingleBlock && type != mb::SubBlock && type != mb::FreeBlock)
            throw FormatError(where + "の種類 " + std::to_string(type) + " を知りません");
        if (units == 0) throw FormatError(where + "の大きさが 0 単位です");
        if (type == mb::SubBlock && units != 1)
            throw FormatError(where + "は小さな値のブロックなのに " + std::to_string(units) + " 単位あります");
        if (uint64_t{units} * mb::BlockUnit > size - off)
            throw FormatError(where + " (" + std::to_string(units) + " 単位) がファイルの終わりを越えています");
        if (off > UINT32_MAX) throw FormatError(where + "が値の位置で指せる 4 GiB を越えています");
        blocks_.push_back({uint32_t(off), units, type});
        off += uint64_t{units} * mb::BlockUnit;
    }
}

uint16_t BlobStore::nextModNumber() {
    uint8_t b[2];
    tx_.read(file_, mb::head::ModCounter, 2, b);
    uint16_t n = uint16_t(le16(b) + 1);
    if (n == 0) n = 1;  // 0 would read as "never written"
    putLe16(b, n);
    tx_.write(file_, mb::head::ModCounter, b, 2);
    return n;
}

uint64_t maxBlobBytes() {
    return uint64_t{kMaxUnits} * mb::BlockUnit - mb::SingleHeader;
}

BlobStore::Ref BlobStore::store(std::string_view data) {
    if (data.empty()) throw Error(name() + ": 空の値は値のファイルには置きません");
    return data.size() <= mb::SmallLimit ? storeSmall(data) : storeLarge(data);
}

BlobStore::Ref BlobStore::storeSmall(std::string_view data) {
    const uint32_t chunks = uint32_t((data.size() + mb::ChunkSize - 1) / mb::ChunkSize);
    uint32_t blockOffset = 0, chunk = 0;
    int slot = -1;
    std::string block;
    for (const Block& b : blocks_) {
        if (b.type != mb::SubBlock) continue;
        block = tx_.read(file_, b.offset, mb::BlockUnit);
        slot = freeSlot(block);
        chunk = slot < 0 ? 0 : findGap(block, chunks);
        if (chunk != 0) {
            blockOffset = b.offset;
            break;
        }
    }
    if (chunk == 0) {
        blockOffset = allocate(1);
        blockAt(blockOffset).type = mb::SubBlock;
        std::string head(mb::SlotTableOffset + mb::SlotSize * mb::SlotCount, '\0');
        head[mb::block::Type] = char(mb::SubBlock);
        head[mb::block::Units] = 1;
        tx_.write(file_, blockOffset, head);
        slot = int(mb::SlotCount) - 1;
        chunk = kFirstDataChunk;
    }
    const uint16_t mod = nextModNumber();
    tx_.write(file_, blockOffset + chunk * mb::ChunkSize, data.data(), data.size());
    uint8_t entry[mb::SlotSize] = {};
    entry[mb::slot::Chunk] = uint8_t(chunk);
    entry[mb::slot::Chunks] = uint8_t(chunks);
    entry[mb::slot::LastBytes] = uint8_t(data.size() - (chunks - 1) * mb::ChunkSize);
    putLe16(entry + mb::slot::ModNumber, mod);
    tx_.write(file_, blockOffset + mb::SlotTableOffset + mb::SlotSize * uint32_t(slot), entry, sizeof entry);
    return Ref{blockOffset, uint8_t(slot), uint32_t(data.size()), mod};
}

BlobStore::Ref BlobStore::storeLarge(std::string_view data) {
    const uint64_t units = (data.size() + mb::SingleHeader + mb::BlockUnit - 1) / mb::BlockUnit;
    if (units > kMaxUnits || data.size() > UINT32_MAX)
        throw Error(name() + ": " + std::to_string(data.size()) + " バイトの値は値のファイルには大きすぎます");
    const uint32_t offset = allocate(uint16_t(units));
    blockAt(offset).type = mb::SingleBlock;
    const uint16_t mod = nextModNumber();
    uint8_t head[mb::SingleHeader] = {};
    head[mb::block::Type] = mb::SingleBlock;
    putLe16(head + mb::block::Units, uint16_t(units));
    putLe32(head + mb::single::Length, uint32_t(data.size()));
    putLe16(head + mb::single::ModNumber, mod);
    tx_.write(file_, offset, head, sizeof head);
    tx_.write(file_, offset + mb::SingleHeader, data.data(), data.size());
    return Ref{offset, mb::SingleIndex, uint32_t(data.size()), mod};
}

uint32_t BlobStore::allocate(uint16_t units) {
    for (size_t i = 0; i < blocks_.size(); ++i) {
        Block& b = blocks_[i];
        if (b.type != mb::FreeBlock || b.units < units) continue;
        if (b.units > units) {
            Block rest{b.offset + uint32_t(units) * mb::BlockUnit, uint16_t(b.units - units), mb::FreeBlock};
            b.units = units;
            writeBlockHead(rest);
            blocks_.insert(blocks_.begin() + std::ptrdiff_t(i) + 1, rest);
        }
        return blocks_[i].offset;
    }
    return append(units);
}

uint32_t BlobStore::append(uint16_t units) {
    // A free block at the end grows into the new space instead of leaving a hole behind it.
    uint64_t offset = tx_.size(file_);
    if (!blocks_.empty() && blocks_.back().type == mb::FreeBlock) {
        offset = blocks_.back().offset;
        blocks_.pop_back();
    }
    const uint64_t end = offset + uint64_t{units} * mb::BlockUnit;
    if (end > UINT32_MAX) throw Error(name() + ": 値のファイルが 4 GiB を超えてしまいます");
    // The new space reads as zeros until written.
    if (end > tx_.size(file_)) tx_.truncate(file_, end);
    blocks_.push_back({uint32_t(offset), units, mb::FreeBlock});
    return uint32_t(offset);
}

BlobStore::Block& BlobStore::blockAt(uint32_t offset) {
    auto it = std::lower_bound(blocks_.begin(), blocks_.end(), offset,
                               [](const Block& b, uint32_t o) { return b.offset < o; });
    if (it == blocks_.end() || it->offset != offset)
        throw FormatError(name() + ": 位置 " + std::to_string(offset) + " で始まるブロックはありません");
    return *it;
}

void BlobStore::writeBlockHead(const Block& b) {
    uint8_t head[mb::block::HeadSize] = {};
    head[mb::block::Type] = b.type;
    putLe16(head + mb::block::Units, b.units);
    tx_.write(file_, b.offset, head, sizeof head);
}

void BlobStore::markFree(uint32_t offset, uint16_t units) {
    auto it = std::lower_bound(blocks_.begin(), blocks_.end(), offset,
                               [](const Block& b, uint32_t o) { return b.offset < o; });
    it->type = mb::FreeBlock;
    it->units = units;
    auto fits = [](const Block& a, const Block& b) { return uint32_t(a.units) + b.units <= kMaxUnits; };
    auto next = it + 1;
    if (next != blocks_.end() && next->type == mb::FreeBlock && fits(*it, *next)) {
        it->units = uint16_t(it->units + next->units);
        blocks_.erase(next);
    }
    if (it != blocks_.begin()) {
        auto prev = it - 1;
        if (prev->type == mb::FreeBlock && fits(*prev, *it)) {
            prev->units = uint16_t(prev->units + it->units);
            blocks_.erase(it);
            it = prev;
        }
    }
    writeBlockHead(*it);
}

void BlobStore::release(const BlobLeader& leader) {
    if (leader.isNull() || leader.isInline()) return;
    const std::string where =
        name() + ": 位置 " + std::to_string(leader.offset) + " 番号 " + std::to_string(leader.index) + " の値";
    if (leader.offset == 0 || leader.offset % mb::BlockUnit != 0)
        throw FormatError(where + ": 位置がデータのブロックではありません");
    Block* block = nullptr;
    try {
        block = &blockAt(leader.offset);
    } catch (const FormatError&) {
        throw FormatError(where + ": その位置で始まるブロックはありません");
    }
    if (leader.index == mb::SingleIndex)
        releaseSingle(*block, leader, where);
    else if (leader.index < mb::SlotCount)
        releaseSlot(*block, leader, where);
    else
        throw FormatError(where + ": 番号がスロットの番号ではありません");
}

void BlobStore::releaseSingle(const Block& block, const BlobLeader& leader, const std::string& where) {
    if (block.type != mb::SingleBlock)
        throw FormatError(where + ": ブロックの種類が値のブロックでなく " + std::to_string(block.type) + " です");
    uint8_t head[mb::SingleHeader];
    tx_.read(file_, block.offset, sizeof head, head);
    if (le32(head + mb::single::Length) != leader.length)
        throw FormatError(where + ": ブロックには " + std::to_string(le32(head + mb::single::Length)) +
                          " バイトありますが、レコードでは " + std::to_string(leader.length) + " バイトです");
    markFree(block.offset, block.units);
}

void BlobStore::releaseSlot(const Block& block, const BlobLeader& leader, const std::string& where) {
    if (block.type != mb::SubBlock)
        throw FormatError(where + ": ブロックの種類が小さな値のブロックでなく " + std::to_string(block.type) + " です");
    std::string bytes = tx_.read(file_, block.offset, mb::BlockUnit);
    Slot s = slotAt(bytes, leader.index);
    if (!s.used()) throw FormatError(where + ": スロットは使われていません");
    if (s.length() != leader.length)
        throw FormatError(where + ": スロットには " + std::to_string(s.length()) + " バイトありますが、レコードでは " +
                          std::to_string(leader.length) + " バイトです");
    const uint32_t entry = mb::SlotTableOffset + mb::SlotSize * leader.index;
    std::fill_n(bytes.begin() + entry, mb::SlotSize, '\0');
    tx_.write(file_, block.offset + entry, bytes.data() + entry, mb::SlotSize);
    bool allFree = true;
    for (uint32_t i = 0; i < mb::SlotCount; ++i) allFree = allFree && !slotAt(bytes, i).used();
    if (allFree) markFree(block.offset, 1);
}

}  // namespace pdx
