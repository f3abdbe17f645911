// TableWriter's window on the chain: a change of one record reads the .PX from the root down
// to the level-1 block over its data block and takes the blocks that block lists (an unkeyed
// table: its last block), not the whole chain. A change that reaches past them makes the chain
// whole first, from the .PX's level-1 entries or a walk, as a change of many records needs.
#include <algorithm>

#include "engine/paradox/format/bytes.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/primary_index.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"

namespace pdx {

// Takes the .PX of `s` as the way to its blocks when its header fits the table; its blocks are
// read when a change places the window. False (with the notice said) when it does not fit.
bool TableWriter::openIndex(State& s) {
    try {
        auto reader = std::make_unique<IndexReader>(s.tx->path(s.px), s.committed);
        s.pxHeader = reader->header();
        if (s.header.recordCount == 0) return false;
        s.pxReader = std::move(reader);
    } catch (const Error& e) {
        reportIndexOutOfDate(path_, e.what(), context_);
        indexDistrusted_ = true;
        indexRejected_ = true;
        return false;
    }
    s.partial = true;
    s.canPatch = true;
    s.outside = s.header.blocksInUse;
    return true;
}

size_t TableWriter::chainBlocks() const {
    return state_->chain.size() + (state_->partial ? state_->outside : 0);
}

uint16_t TableWriter::nextOf(size_t chainPos) const {
    if (chainPos + 1 < state_->chain.size()) return state_->chain[chainPos + 1].number;
    return state_->partial ? state_->after : 0;
}

uint16_t TableWriter::previousOf(size_t chainPos) const {
    if (chainPos > 0) return state_->chain[chainPos - 1].number;
    return state_->partial ? state_->before : 0;
}

// Sets the link `field` (blk::Next or blk::Previous) of a block just outside the window from
// `was` to `now`, once it is found to hold `was`.
void TableWriter::relinkOutside(uint16_t block, int field, uint16_t was, uint16_t now) {
    uint8_t link[2];
    state_->tx->read(state_->db, offsetOf(block) + uint64_t(field), 2, link);
    if (le16(link) != was)
        throw IndexOutOfDate(path_.string() + ": ブロック " + std::to_string(block) + " のつながりがブロック " +
                             std::to_string(was) + " を指していません");
    putLe16(link, now);
    state_->tx->write(state_->db, offsetOf(block) + uint64_t(field), link, 2);
    state_->relinked.push_back(block);
}

// Places the window before the first change that needs a block: over record `index`, or (with
// `raw`) where the record `raw` belongs; the whole chain when the index cannot say.
void TableWriter::place(const std::string* raw, int64_t index) {
    State& s = *state_;
    if (!s.partial || !s.chain.empty()) return;
    if (s.header.isKeyed() && !s.pxReader) s.pxReader = std::make_unique<IndexReader>(s.tx->path(s.px), s.committed);
    bool capped = false;
    const bool placed = s.header.isKeyed() ? placeByIndex(raw, index, capped) : placeAtEnd();
    if (placed) return;
    widen();
    // Counts at their limit (an index packed full by another program): written anew, with
    // level-1 blocks a count can say, the next change finds its way down again.
    if (capped) s.canPatch = false;
}

void TableWriter::reach(int64_t index) {
    State& s = *state_;
    if (!s.partial) return;
    place(nullptr, index);
    if (!s.partial) return;
    int64_t records = 0;
    for (const auto& c : s.chain) records += c.records;
    if (index < s.windowFirst || index >= s.windowFirst + records) widen();
}

// Down the .PX from the root, one block a level, to the level-1 block over record `index` (or
// over the block where `raw` belongs). False when the counts on the way do not add up to the
// records below them (a count holds at most 32,767): the window's first record is not known then.
bool TableWriter::placeByIndex(const std::string* raw, int64_t index, bool& capped) {
    State& s = *state_;
    const IndexReader& px = *s.pxReader;
    const std::string key = raw ? keyOf(*raw) : std::string();
    uint16_t block = px.root();
    uint32_t expect = s.committed.recordCount;
    int64_t first = 0;
    std::vector<uint16_t> path;
    std::vector<size_t> slots;
    for (int level = px.levels();; --level) {
        const IndexNode& n = px.block(block, level);
        uint64_t sum = 0;
        for (const auto& e : n.entries) sum += e.records;
        if (sum != expect) {
            capped = expect == kMaxIndexCount ||
                     (level > 1 && std::any_of(n.entries.begin(), n.entries.end(),
                                               [](const IndexEntry& e) { return e.records == kMaxIndexCount; }));
            return false;
        }
        path.push_back(block);
        s.pxNodes[block] = n;
        if (level == 1) break;
        size_t pick = 0;
        if (raw) {
            while (pick + 1 < n.entries.size() && compareKey(n.entries[pick + 1].key, key, *raw) <= 0) ++pick;
        } else {
            while (pick + 1 < n.entries.size() && first + n.entries[pick].records <= index)
                first += n.entries[pick++].records;
        }
        if (raw)
            for (size_t i = 0; i < pick; ++i) first += n.entries[i].records;
        slots.push_back(pick);
        expect = n.entries[pick].records;
        block = n.entries[pick].block;
    }
    const IndexNode& leaf = s.pxNodes.at(path.back());
    const auto where = [&](const std::string& what) { return IndexOutOfDate(path_.string() + ": " + what); };
    std::vector<uint16_t> numbers;
    int64_t records = 0;
    for (size_t i = 0; i < leaf.entries.size(); ++i) {
        const IndexEntry& e = leaf.entries[i];
        if (e.records < 1 || e.records > s.committed.recordsPerBlock())
            throw where("データブロック " + std::to_string(e.block) + " のレコード数 " + std::to_string(e.records) +
                        " は正しくありません");
        s.chain.push_back({e.block, e.records, e.key});
        s.pxLeaves.push_back({e, uint32_t(first + records), path.back(), i});
        numbers.push_back(e.block);
        records += e.records;
    }
    std::sort(numbers.begin(), numbers.end());
    if (std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end())
        throw where("主索引の 1 つの索引ブロックに同じデータブロックが 2 度現れます");
    // The blocks just outside come from the window's own first and last block; they must be
    // none exactly where the window starts or ends the table.
    const auto linkOf = [&](uint16_t number, int field) {
        return le16(reinterpret_cast<const uint8_t*>(s.tx->read(s.db, offsetOf(number) + uint64_t(field), 2).data()));
    };
    s.before = linkOf(s.chain.front().number, blk::Previous);
    s.after = linkOf(s.chain.back().number, blk::Next);
    const bool starts = first == 0, ends = first + records == int64_t(s.committed.recordCount);
    if ((s.before == 0) != starts || (s.after == 0) != ends ||
        (starts && s.chain.front().number != s.committed.firstBlock) ||
        (ends && s.chain.back().number != s.committed.lastBlock))
        throw where("主索引の項目と連鎖の最初や最後のブロックが合いません");
    s.promised.assign(size_t(s.committed.fileBlocks) + 1, Promised{});
    for (size_t i = 0; i < s.chain.size(); ++i)
        s.promised[s.chain[i].number] = {previousOf(i), nextOf(i), s.chain[i].records, true};
    s.windowFirst = first;
    s.outside = s.committed.blocksInUse > s.chain.size() ? s.committed.blocksInUse - s.chain.size() : 0;
    s.pxPath = std::move(path);
    s.pxSlots = std::move(slots);
    for (const auto& c : s.chain) s.windowCommitted.push_back(c.number);
    countsChangedAfter(0);
    return true;
}

// An unkeyed table's last block, where new records go. False when its header does not say
// what the table's header does (the walk then tells what is wrong).
bool TableWriter::placeAtEnd() {
    State& s = *state_;
    const uint16_t last = s.committed.lastBlock;
    // A header another program wrote may name a block that is free or inside the chain.
    if (last == 0 || last > s.committed.fileBlocks || offsetOf(last) + kBlockHeaderSize > s.tx->size(s.db) ||
        std::find(s.free.begin(), s.free.end(), last) != s.free.end())
        return false;
    const std::string h = s.tx->read(s.db, offsetOf(last), kBlockHeaderSize);
    const auto* b = reinterpret_cast<const uint8_t*>(h.data());
    const int add = int16_t(le16(b + blk::LastRecord));
    const int recordSize = s.header.recordSize;
    if (add < 0 || add % recordSize != 0 || le16(b + blk::Next) != 0) return false;
    const int records = add / recordSize + 1;
    const int64_t first = int64_t(s.committed.recordCount) - records;
    const uint16_t before = le16(b + blk::Previous);
    if (records > s.committed.recordsPerBlock() || first < 0 || (first == 0) != (before == 0) ||
        (before == 0 && last != s.committed.firstBlock) || s.committed.blocksInUse < 1)
        return false;
    s.chain.push_back({last, uint16_t(records), {}});
    s.windowFirst = first;
    s.before = before;
    s.after = 0;
    s.outside = s.committed.blocksInUse - 1u;
    s.windowCommitted = {last};
    countsChangedAfter(0);
    return true;
}

// Makes the chain whole: the blocks before and after the window as the last commit left them,
// the window as the change has it now. Returns the blocks put before the window, by which the
// chain positions a caller holds move.
size_t TableWriter::widen() {
    State& s = *state_;
    if (!s.partial) return 0;
    std::vector<ChainBlock> ahead, behind;
    if (s.header.isKeyed())
        widenFromIndex(ahead, behind);
    else
        widenByWalking(ahead, behind);
    int64_t records = 0;
    for (const auto& c : ahead) records += c.records;
    if (!s.windowCommitted.empty() && records != s.windowFirst)
        throw IndexOutOfDate(path_.string() + ": 窓の前のブロックのレコード数が合いません");
    const size_t shift = ahead.size();
    ahead.insert(ahead.end(), s.chain.begin(), s.chain.end());
    ahead.insert(ahead.end(), behind.begin(), behind.end());
    s.chain = std::move(ahead);
    s.partial = false;
    s.windowFirst = 0;
    s.outside = 0;
    s.before = s.after = 0;
    s.firsts.clear();
    countsChangedAfter(0);
    return shift;
}

// The window's place among the level-1 entries of the .PX as the last commit left it: the
// entries before it, the window's own (as committed) and the rest.
void TableWriter::widenFromIndex(std::vector<ChainBlock>& ahead, std::vector<ChainBlock>& behind) {
    State& s = *state_;
    IndexReader index(s.tx->path(s.px), s.committed);
    std::vector<IndexLeaf> leaves = index.leaves();
    size_t from = leaves.size(), to = leaves.size();
    if (!s.windowCommitted.empty()) {
        from = 0;
        while (from < leaves.size() && leaves[from].entry.block != s.windowCommitted.front()) ++from;
        to = from + s.windowCommitted.size();
        bool same = to <= leaves.size();
        for (size_t i = from; same && i < to; ++i) same = leaves[i].entry.block == s.windowCommitted[i - from];
        if (!same || (from ? leaves[from - 1].entry.block : 0) != s.before ||
            (to < leaves.size() ? leaves[to].entry.block : 0) != s.after)
            throw IndexOutOfDate(path_.string() + ": 主索引の項目が読んだときと変わっています");
    } else {
        from = to = 0;
    }
    s.promised.resize(std::max<size_t>(s.promised.size(), size_t(s.header.fileBlocks) + 1));
    auto take = [&](size_t i, std::vector<ChainBlock>& out) {
        const IndexEntry& e = leaves[i].entry;
        out.push_back({e.block, e.records, e.key});
        if (std::find(s.relinked.begin(), s.relinked.end(), e.block) != s.relinked.end()) return;
        s.promised[e.block] = {i ? leaves[i - 1].entry.block : uint16_t(0),
                               i + 1 < leaves.size() ? leaves[i + 1].entry.block : uint16_t(0), e.records, true};
    };
    for (size_t i = 0; i < from; ++i) take(i, ahead);
    for (size_t i = to; i < leaves.size(); ++i) take(i, behind);
    // The window's entries as committed stand where they stood; the patch at commit compares.
    s.pxLeaves = std::move(leaves);
    s.pxNodes = index.nodes();
    s.pxPath.clear();
    s.pxSlots.clear();
}

// An unkeyed table's chain walked as the last commit left it, up to the window at its end.
void TableWriter::widenByWalking(std::vector<ChainBlock>& ahead, std::vector<ChainBlock>& behind) {
    State& s = *state_;
    Table table(path_, context_);
    const auto& dir = table.blocks();
    const size_t window = s.windowCommitted.size();
    if (dir.size() < window)
        throw FormatError(path_.string() + ": ブロックの連鎖が最後のブロックまで届きません");
    for (size_t i = 0; i < window; ++i)
        if (dir[dir.size() - window + i].number != s.windowCommitted[i])
            throw FormatError(path_.string() + ": ブロックの連鎖の最後がヘッダの最後のブロックと違います");
    for (size_t i = 0; i + window < dir.size(); ++i) ahead.push_back({dir[i].number, dir[i].records, {}});
    (void)behind;
}

// The window's entries written into its level-1 index block and the entries above it; false
// when they no longer fit there (the caller writes the index whole).
bool TableWriter::patchWindowIndex() {
    State& s = *state_;
    if (s.chain.empty()) {
        s.tx->write(s.px, 0, s.pxHeader.data(), s.pxHeader.size());
        return true;
    }
    std::vector<IndexEntry> entries;
    for (const auto& c : s.chain) entries.push_back({c.key, c.number, c.records});
    bool split = false;
    if (!patchIndexPath(*s.tx, s.px, s.pxHeader, s.pxNodes, s.pxPath, s.pxSlots, entries, split)) return false;
    // The window now spans two index blocks: the next change places its own.
    s.unplace = split;
    s.pxLeaves.clear();
    int64_t first = s.windowFirst;
    for (size_t i = 0; i < entries.size(); ++i) {
        s.pxLeaves.push_back({entries[i], uint32_t(first), s.pxPath.back(), i});
        first += entries[i].records;
    }
    return true;
}

}  // namespace pdx
