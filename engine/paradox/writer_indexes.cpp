// TableWriter's index upkeep: the chain read from the .PX and the block headers it promises, the
// .PX rewritten or patched at commit, and the secondary indexes patched from the blocks a change
// touched or made anew from the records.
#include <algorithm>
#include <iterator>

#include "bytes.h"
#include "engine/text/codepage.h"
#include "primary_index.h"
#include "secondary_index.h"
#include "secondary_patch.h"
#include "table.h"
#include "transaction.h"
#include "writer.h"

namespace pdx {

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
        reportIndexOutOfDate(path_, e.what());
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
    if (touchedBytes_ > Transaction::memoryBudget() / 4) {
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

}  // namespace pdx
