// TableWriter's index upkeep: the chain read from the .PX and the block headers it promises, the
// .PX rewritten or patched at commit, and the secondary indexes patched from the blocks a change
// touched or made anew from the records.
#include <algorithm>
#include <iterator>

#include "engine/paradox/format/bytes.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/primary_index.h"
#include "engine/paradox/table/secondary_index.h"
#include "engine/paradox/table/secondary_patch.h"
#include "engine/paradox/write/writer.h"

namespace pdx {

// The chain of `s` from the .PX's level-1 entries, in one read of the index. False (with the notice
// said) when the index does not agree with the table.
bool TableWriter::loadChainFromIndex(State& s) {
    try {
        IndexReader index(s.tx->path(s.px), s.header);
        s.pxHeader = index.header();
        if (s.header.recordCount == 0) return false;
        s.pxLeaves = index.leaves();
        s.pxNodes = index.nodes();
    } catch (const Error& e) {
        reportIndexOutOfDate(path_, e.what(), context_);
        indexDistrusted_ = true;
        indexRejected_ = true;
        return false;
    }
    s.promised.assign(size_t(s.header.fileBlocks) + 1, Promised{});
    for (size_t i = 0; i < s.pxLeaves.size(); ++i) {
        const IndexEntry& e = s.pxLeaves[i].entry;
        s.chain.push_back({e.block, e.records, e.key});
        s.promised[e.block] = {i ? s.pxLeaves[i - 1].entry.block : uint16_t(0),
                               i + 1 < s.pxLeaves.size() ? s.pxLeaves[i + 1].entry.block : uint16_t(0), e.records,
                               true};
    }
    s.canPatch = true;
    return true;
}

// Compares a block's stored header with what the index promised, before the block is first
// read or written.
void TableWriter::checkStored(uint16_t number) {
    if (number >= state_->promised.size() || !state_->promised[number].pending) return;
    const Promised p = state_->promised[number];
    state_->promised[number].pending = false;
    std::string h = state_->tx->read(state_->db, offsetOf(number), kBlockHeaderSize);
    const auto* b = reinterpret_cast<const uint8_t*>(h.data());
    const int16_t add = int16_t(le16(b + blk::LastRecord));
    if (le16(b + blk::Next) != p.next || le16(b + blk::Previous) != p.previous ||
        add != int16_t((int(p.records) - 1) * state_->header.recordSize))
        throw IndexOutOfDate(path_.string() + ": ブロック " + std::to_string(number) +
                             " のつながりやレコード数が主索引 (.PX) と合いません");
}

// Whether the walked chain puts every record at the index the .PX gave it.
// Only the entries read were used to number records: a window's, or all of them.
bool TableWriter::numbersAlike(const std::vector<IndexLeaf>& leaves) const {
    if (leaves.empty()) return state_->chain.empty();
    size_t at = 0;
    while (at < state_->chain.size() && state_->chain[at].number != leaves.front().entry.block) ++at;
    if (at + leaves.size() > state_->chain.size()) return false;
    for (size_t i = 0; i < leaves.size(); ++i) {
        const ChainBlock& c = state_->chain[at + i];
        if (leaves[i].entry.block != c.number || leaves[i].entry.records != c.records ||
            firstRecordOf(at + i) != int64_t(leaves[i].firstRecord))
            return false;
    }
    return true;
}

// Records addressed by their index were numbered through a .PX that places them otherwise than
// the chain does: the change might hit other records. Nothing is changed but the index, made
// again from the chain so that the next statement numbers the records right.
void TableWriter::refuseIndexNumbering() {
    state_->changed = true;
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
    if (state_->partial && state_->canPatch && patchWindowIndex()) return;
    widen();
    std::vector<IndexEntry> entries;
    entries.reserve(state_->chain.size());
    for (const auto& c : state_->chain) entries.push_back({c.key, c.number, c.records});
    if (state_->canPatch &&
        patchPrimaryIndex(*state_->tx, state_->px, state_->pxHeader, state_->pxLeaves, state_->pxNodes, entries))
        return;
    state_->canPatch = false;
    writePrimaryIndex(*state_->tx, state_->px, state_->header, entries, state_->pxHeader);
}

// Keeps what a .DB block held at the last commit, before this change first writes it.
void TableWriter::touch(size_t chainPos) {
    if (state_->secondary.empty() || state_->secondaryWhole) return;
    const ChainBlock& b = state_->chain[chainPos];
    if (state_->touched.count(b.number)) return;
    std::string records = b.records ? readBlockRecords(chainPos) : std::string();
    state_->touchedBytes += records.size() + sizeof(ChainBlock);
    if (state_->touchedBytes > context_.memoryBudget / 4) {
        // A change of this much of the table costs a pass over it anyway.
        state_->secondaryWhole = true;
        std::map<uint16_t, std::string>().swap(state_->touched);
        return;
    }
    state_->touched.emplace(b.number, std::move(records));
}

// Takes the table as `s` holds it now for the last commit's.
void TableWriter::forgetTouched(State& s) {
    std::map<uint16_t, std::string>().swap(s.touched);
    s.touchedBytes = 0;
    s.secondaryWhole = false;
    s.committedRecords = s.header.recordCount;
    s.committed = s.header;
    s.relinked.clear();
    if (s.partial && s.unplace) {
        s.outside += s.chain.size();
        s.chain.clear();
        s.windowCommitted.clear();
        s.pxPath.clear();
        s.pxSlots.clear();
        s.pxNodes.clear();
        s.pxLeaves.clear();
        s.pxReader.reset();
        s.windowFirst = 0;
        s.before = s.after = 0;
        s.firsts.clear();
        s.knownFirsts = 0;
    }
    s.unplace = false;
    if (s.partial && !s.chain.empty()) {
        s.windowCommitted.clear();
        for (const auto& c : s.chain) s.windowCommitted.push_back(c.number);
    }
    s.committedChange2 = s.header.bytes.size() > hdr::ChangeCount2 ? s.header.bytes[hdr::ChangeCount2] : 0;
}

// Each secondary index drops the entries of the touched blocks' old records and takes those of
// their records now, in the same commit as the table; an index that cannot be patched so (see
// patchSecondaryIndex), or one not known to be in step with the table, is made anew.
void TableWriter::updateSecondaryIndexes() {
    if (state_->secondary.empty()) return;
    std::vector<size_t> whole;
    if (state_->secondaryWhole) {
        for (size_t k = 0; k < state_->secondary.size(); ++k) whole.push_back(k);
        rebuildSecondaryIndexes(whole);
        return;
    }
    std::map<uint16_t, size_t> place;  // chain position of each touched block still in the chain
    for (size_t i = 0; i < state_->chain.size(); ++i)
        if (state_->touched.count(state_->chain[i].number)) place[state_->chain[i].number] = i;
    std::vector<std::pair<uint16_t, std::string>> now;
    for (const auto& [number, i] : place) now.push_back({number, readBlockRecords(i)});
    auto entriesOf = [&](const SecondaryIndex& index, uint16_t block, const std::string& records,
                         std::vector<std::string>& out) {
        for (size_t at = 0; at < records.size(); at += state_->header.recordSize)
            out.push_back(secondaryEntry(index, state_->header, state_->offsets,
                                         std::string_view(records).substr(at, state_->header.recordSize), block));
    };
    for (size_t k = 0; k < state_->secondary.size(); ++k) {
        Kept& kept = state_->secondary[k];
        const TableHeader& xh = kept.index.header;
        const bool inStep = xh.recordCount == state_->committedRecords && xh.bytes.size() > hdr::ChangeCount2 &&
                            xh.bytes[hdr::ChangeCount2] == state_->committedChange2;
        std::vector<std::string> before, after, removed, added;
        if (inStep) {
            for (const auto& [block, records] : state_->touched) entriesOf(kept.index, block, records, before);
            for (const auto& [block, records] : now) entriesOf(kept.index, block, records, after);
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
            std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
            sortEntries(kept.index, state_->header, added);  // refuses an entry the sort order cannot make
        }
        if (!inStep || !patchSecondaryIndex(*state_->tx, kept.x, kept.y, kept.index, state_->header, std::move(removed),
                                            std::move(added), kept.yHeader))
            whole.push_back(k);
    }
    rebuildSecondaryIndexes(whole);
}

// The secondary indexes `which` made anew from the records.
void TableWriter::rebuildSecondaryIndexes(const std::vector<size_t>& which) {
    if (which.empty()) return;
    widen();
    std::vector<std::vector<std::string>> entries(which.size());
    for (auto& e : entries) e.reserve(state_->header.recordCount);
    // One pass over the blocks for all the indexes.
    for (size_t i = 0; i < state_->chain.size(); ++i) {
        const std::string records = readBlockRecords(i);
        for (size_t at = 0; at < records.size(); at += state_->header.recordSize) {
            const std::string_view raw = std::string_view(records).substr(at, state_->header.recordSize);
            for (size_t k = 0; k < which.size(); ++k)
                entries[k].push_back(secondaryEntry(state_->secondary[which[k]].index, state_->header, state_->offsets,
                                                    raw, state_->chain[i].number));
        }
    }
    for (size_t k = 0; k < which.size(); ++k) {
        Kept& kept = state_->secondary[which[k]];
        sortEntries(kept.index, state_->header, entries[k]);
        writeSecondaryIndex(*state_->tx, kept.x, kept.y, kept.index, state_->header, entries[k], kept.yHeader);
        std::vector<std::string>().swap(entries[k]);
    }
}

}  // namespace pdx
