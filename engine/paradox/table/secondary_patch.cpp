#include "engine/paradox/table/secondary_patch.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "engine/error.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/primary_index.h"

namespace pdx {
namespace {

constexpr size_t kHintSize = 2;
constexpr uint32_t kMaxBlocks = 65535;

// One block of the entry table's chain as the patch leaves it.
struct Planned {
    uint16_t number = 0;
    std::vector<std::string> entries;  // set for the blocks the patch writes
    uint16_t count = 0;
    std::string key;
    bool write = false;
    uint16_t oldPrevious = 0, oldNext = 0;  // the links the block has in the file
};

// The entry blocks a patch reads and writes, in chain order: all of them, or (a part) those
// one level-1 .Y block lists, between the blocks `before` and `after` (0 at the table's ends).
class Patch {
public:
    Patch(Transaction& tx, int x, int y, SecondaryIndex& index, const TableHeader& table)
        : tx_(tx), x_(x), y_(y), index_(index), table_(table), xh_(index.header) {}

    // A change that leaves the index's entries as they are: only the counters that say it is
    // in step with its table move on.
    bool countersOnly(std::vector<uint8_t>& yHeader) {
        if (index_.indexPath.empty() || xh_.recordCount != table_.recordCount ||
            yHeader.size() <= size_t(hdr::IndexCounter + 1))
            return false;
        std::vector<uint8_t>& h = xh_.bytes;
        h[hdr::ChangeCount1] = nextChangeCount();
        h[hdr::ChangeCount2] = table_.bytes[hdr::ChangeCount2];
        tx_.write(x_, 0, h.data(), h.size());
        yHeader[hdr::IndexCounter] = 0;
        yHeader[hdr::IndexCounter + 1] = h[hdr::ChangeCount1];
        tx_.write(y_, 0, yHeader.data(), yHeader.size());
        return true;
    }

    bool usable() {
        if (index_.indexPath.empty() || xh_.recordCount == 0) return false;
        rs_ = xh_.recordSize;
        perBlock_ = size_t(xh_.recordsPerBlock());
        return perBlock_ >= 1;
    }

    bool load() {
        if (!usable()) return false;
        try {
            IndexReader reader(index_.indexPath, xh_);
            leaves_ = reader.leaves();
            nodes_ = reader.nodes();
            yBytes_ = reader.header();
        } catch (const Error&) {
            return false;
        }
        return true;
    }

    // Takes the entry blocks that level-1 .Y block `node` lists, and the links of the blocks
    // just outside them, which must link back and be none exactly where the path starts or
    // ends the index (`starts`, `ends`).
    bool loadPart(const IndexNode& node, uint16_t number, bool starts, bool ends) {
        if (!usable() || node.entries.empty()) return false;
        for (size_t i = 0; i < node.entries.size(); ++i) {
            const IndexEntry& e = node.entries[i];
            if (e.records < 1 || e.records > perBlock_) return false;
            leaves_.push_back({e, 0, number, i});
        }
        const uint16_t head = leaves_.front().entry.block, tail = leaves_.back().entry.block;
        const int before = linkOf(head, blk::Previous), after = linkOf(tail, blk::Next);
        if (before < 0 || after < 0 || (before == 0) != starts || (after == 0) != ends) return false;
        before_ = uint16_t(before);
        after_ = uint16_t(after);
        if (before_ && linkOf(before_, blk::Next) != head) return false;
        if (after_ && linkOf(after_, blk::Previous) != tail) return false;
        return true;
    }

    // The leaf an entry falls in: the last whose first entry is not after it (the first for an
    // entry before them all). The .Y keeps no hint: the table's key decides before it does.
    size_t leafOf(const std::string& e) const {
        auto notAfter = [&](const IndexLeaf& l) {
            return !entryBefore(index_, table_, e, l.entry.key + std::string(kHintSize, '\0'));
        };
        size_t n = size_t(std::partition_point(leaves_.begin(), leaves_.end(), notAfter) - leaves_.begin());
        return n ? n - 1 : 0;
    }

    bool plan(const std::vector<std::string>& removed, const std::vector<std::string>& added) {
        std::map<size_t, std::pair<std::vector<const std::string*>, std::vector<const std::string*>>> changes;
        for (const auto& e : removed) changes[leafOf(e)].first.push_back(&e);
        for (const auto& e : added) changes[leafOf(e)].second.push_back(&e);
        for (auto& [pos, change] : changes) {
            std::vector<std::string> entries;
            if (!readBlock(pos, entries) || !applyTo(entries, change.first, change.second)) return false;
            if (entries.empty()) return false;
            planned_[pos] = std::move(entries);
        }
        return true;
    }

    // The patch's blocks as the change leaves them; blocks split off are numbered from
    // `fileBlocks` on. Returns the records they hold less those they held.
    int64_t chain(uint32_t& fileBlocks) {
        chain_.clear();
        int64_t records = 0;
        for (size_t pos = 0; pos < leaves_.size(); ++pos) {
            const IndexEntry& leaf = leaves_[pos].entry;
            records -= leaf.records;
            auto it = planned_.find(pos);
            if (it == planned_.end()) {
                Planned p{leaf.block, {}, leaf.records, leaf.key};
                p.oldPrevious = previousOf(pos);
                p.oldNext = nextOf(pos);
                chain_.push_back(std::move(p));
                records += leaf.records;
                continue;
            }
            // An overflowing block splits into as many nearly equal blocks as it needs; the
            // first keeps its number, so that the chain's head stays where it is.
            std::vector<std::string>& entries = it->second;
            const size_t pieces = (entries.size() + perBlock_ - 1) / perBlock_;
            size_t from = 0;
            for (size_t j = 0; j < pieces; ++j) {
                const size_t n = entries.size() / pieces + (j < entries.size() % pieces ? 1 : 0);
                Planned p;
                p.number = j == 0 ? leaf.block : uint16_t(++fileBlocks);
                p.entries.assign(entries.begin() + long(from), entries.begin() + long(from + n));
                p.count = uint16_t(n);
                p.key = p.entries.front().substr(0, rs_ - kHintSize);
                p.write = true;
                chain_.push_back(std::move(p));
                records += int64_t(n);
                from += n;
            }
        }
        return records;
    }

    // The .Y's level-1 entries for the patch's blocks.
    std::vector<IndexEntry> entries() const {
        std::vector<IndexEntry> out;
        for (const auto& p : chain_) out.push_back({p.key, p.number, p.count});
        return out;
    }

    // Writes the planned blocks, and the link back of the block after them where a split
    // put a new block before it.
    void writeBlocks() {
        for (size_t i = 0; i < chain_.size(); ++i) writeBlock(i);
        if (after_ && chain_.back().number != leaves_.back().entry.block) {
            uint8_t link[2];
            putLe16(link, chain_.back().number);
            tx_.write(x_, offsetOf(after_) + blk::Previous, link, sizeof link);
        }
    }

    // The whole index: every block and the .Y read, written where they changed.
    bool write(std::vector<uint8_t>& yHeader) {
        uint32_t fileBlocks = xh_.fileBlocks;
        chain(fileBlocks);
        if (fileBlocks > kMaxBlocks) return false;
        uint64_t records = 0;
        for (const auto& p : chain_) records += p.count;
        if (records != table_.recordCount) return false;
        writeBlocks();
        const uint8_t changeCount = nextChangeCount();
        writeHeader(chain_.back().number, uint16_t(chain_.size()), uint16_t(fileBlocks), uint32_t(records),
                    changeCount);
        yBytes_[hdr::IndexCounter] = 0;
        yBytes_[hdr::IndexCounter + 1] = changeCount;
        const std::vector<IndexEntry> all = entries();
        if (!patchPrimaryIndex(tx_, y_, yBytes_, leaves_, nodes_, all)) writePrimaryIndex(tx_, y_, xh_, all, yBytes_);
        readYHeader(yHeader);
        return true;
    }

    uint8_t nextChangeCount() const { return uint8_t(std::max(2, (xh_.bytes[hdr::ChangeCount1] + 1) & 0xFF)); }

    // `last`: the last block the patch's chain has, which ends the table's when nothing follows.
    void writeHeader(uint16_t last, uint16_t inUse, uint16_t fileBlocks, uint32_t records, uint8_t changeCount) {
        std::vector<uint8_t>& h = xh_.bytes;
        xh_.recordCount = records;
        xh_.fileBlocks = fileBlocks;
        xh_.blocksInUse = inUse;
        xh_.lastBlock = last;
        putLe32(&h[hdr::RecordCount], records);
        putLe16(&h[hdr::BlocksInUse], xh_.blocksInUse);
        putLe16(&h[hdr::FileBlocks], fileBlocks);
        putLe16(&h[hdr::LastBlock], xh_.lastBlock);
        putLe16(&h[hdr::MaxBlocks], fileBlocks);
        // As a whole rewrite leaves them: the index's own counter moves on, the second is the table's.
        h[hdr::ChangeCount1] = changeCount;
        h[hdr::ChangeCount2] = table_.bytes[hdr::ChangeCount2];
        tx_.write(x_, 0, h.data(), h.size());
    }

    void readYHeader(std::vector<uint8_t>& yHeader) const {
        yHeader = std::vector<uint8_t>(yBytes_.size());
        tx_.read(y_, 0, yHeader.size(), yHeader.data());
    }

    uint16_t before() const { return before_; }
    uint16_t after() const { return after_; }
    uint16_t firstBlock() const { return leaves_.front().entry.block; }
    uint16_t lastPlanned() const { return chain_.back().number; }
    bool splits() const { return chain_.size() > leaves_.size(); }
    size_t blocksAdded() const { return chain_.size() - leaves_.size(); }

private:
    // The blocks before and after leaf `pos` in the chain as it is in the file.
    uint16_t previousOf(size_t pos) const { return pos ? leaves_[pos - 1].entry.block : before_; }
    uint16_t nextOf(size_t pos) const { return pos + 1 < leaves_.size() ? leaves_[pos + 1].entry.block : after_; }
    uint64_t offsetOf(uint16_t block) const { return xh_.headerSize + uint64_t(block - 1) * uint64_t(xh_.blockSize()); }

    // A link of an entry block; -1 for a block the entry table does not have.
    int linkOf(uint16_t block, int field) const {
        if (block == 0 || block > xh_.fileBlocks) return -1;
        const uint64_t off = offsetOf(block) + uint64_t(field);
        if (off + 2 > tx_.size(x_)) return -1;
        uint8_t link[2];
        tx_.read(x_, off, 2, link);
        return le16(link);
    }

    bool readBlock(size_t pos, std::vector<std::string>& entries) const {
        const IndexEntry& leaf = leaves_[pos].entry;
        const uint64_t blockSize = uint64_t(xh_.blockSize());
        const uint64_t off = offsetOf(leaf.block);
        if (off + blockSize > tx_.size(x_)) return false;
        const std::string block = tx_.read(x_, off, size_t(blockSize));
        const auto* b = reinterpret_cast<const uint8_t*>(block.data());
        if (le16(b + blk::Next) != nextOf(pos) || le16(b + blk::Previous) != previousOf(pos) ||
            int16_t(le16(b + blk::LastRecord)) != int16_t((int(leaf.records) - 1) * int(rs_)))
            return false;
        for (size_t i = 0; i < leaf.records; ++i) entries.push_back(block.substr(kBlockHeaderSize + i * rs_, rs_));
        if (entries.front().compare(0, rs_ - kHintSize, leaf.key) != 0) return false;
        for (size_t i = 1; i < entries.size(); ++i)
            if (!entryBefore(index_, table_, entries[i - 1], entries[i])) return false;
        return true;
    }

    bool applyTo(std::vector<std::string>& entries, const std::vector<const std::string*>& removed,
                 const std::vector<const std::string*>& added) const {
        auto before = [&](const std::string& a, const std::string& b) { return entryBefore(index_, table_, a, b); };
        for (const std::string* e : removed) {
            auto at = std::lower_bound(entries.begin(), entries.end(), *e, before);
            if (at == entries.end() || *at != *e) return false;
            entries.erase(at);
        }
        for (const std::string* e : added) {
            auto at = std::lower_bound(entries.begin(), entries.end(), *e, before);
            if (at != entries.end() && !before(*e, *at)) return false;
            entries.insert(at, *e);
        }
        return true;
    }

    void writeBlock(size_t i) {
        const Planned& p = chain_[i];
        const uint16_t previous = i ? chain_[i - 1].number : before_;
        const uint16_t next = i + 1 < chain_.size() ? chain_[i + 1].number : after_;
        const uint64_t off = offsetOf(p.number);
        if (!p.write) {
            if (previous == p.oldPrevious && next == p.oldNext) return;
            uint8_t links[4];
            putLe16(links + blk::Next, next);
            putLe16(links + blk::Previous, previous);
            tx_.write(x_, off, links, sizeof links);
            return;
        }
        std::string bytes(size_t(xh_.blockSize()), '\0');
        auto* b = reinterpret_cast<uint8_t*>(bytes.data());
        putLe16(b + blk::Next, next);
        putLe16(b + blk::Previous, previous);
        putLe16(b + blk::LastRecord, uint16_t(int16_t((int(p.count) - 1) * int(rs_))));
        for (size_t k = 0; k < p.entries.size(); ++k)
            std::memcpy(b + kBlockHeaderSize + k * rs_, p.entries[k].data(), rs_);
        tx_.write(x_, off, bytes);
    }

    Transaction& tx_;
    int x_, y_;
    SecondaryIndex& index_;
    const TableHeader& table_;
    TableHeader& xh_;
    std::vector<IndexLeaf> leaves_;
    std::map<uint16_t, IndexNode> nodes_;
    std::vector<uint8_t> yBytes_;
    size_t rs_ = 0, perBlock_ = 0;
    uint16_t before_ = 0, after_ = 0;
    std::map<size_t, std::vector<std::string>> planned_;  // by leaf position: the block's entries after
    std::vector<Planned> chain_;
};

// A change read through the .Y's paths only: from the root down to each level-1 block that an
// entry removed or added falls under, and the entry blocks those list. The counts on the way
// must add up to the records below them. Planned whole before anything is written; false,
// having written nothing, when the paths cannot take it (the whole index is read then).
class PathPatch {
public:
    PathPatch(Transaction& tx, int x, int y, SecondaryIndex& index, const TableHeader& table)
        : tx_(tx), x_(x), y_(y), index_(index), table_(table), xh_(index.header) {}

    bool plan(const std::vector<std::string>& removed, const std::vector<std::string>& added) {
        if (index_.indexPath.empty() || xh_.recordCount == 0) return false;
        try {
            reader_ = std::make_unique<IndexReader>(index_.indexPath, xh_);
            yBytes_ = reader_->header();
            yPerBlock_ = reader_->perBlock();
            for (const auto* list : {&removed, &added})
                for (const auto& e : *list) {
                    Part part;
                    if (!walk(e, part, true)) return false;
                    auto [it, fresh] = parts_.try_emplace(part.slots, std::move(part));
                    (list == &removed ? it->second.removed : it->second.added).push_back(e);
                }
        } catch (const Error&) {
            return false;
        }
        uint32_t fileBlocks = xh_.fileBlocks;
        int64_t records = xh_.recordCount;
        const Part* previous = nullptr;
        for (auto& [slots, part] : parts_) {
            part.patch = std::make_unique<Patch>(tx_, x_, y_, index_, table_);
            Patch& p = *part.patch;
            if (!p.loadPart(nodes_.at(part.path.back()), part.path.back(), part.starts, part.ends) ||
                !p.plan(part.removed, part.added))
                return false;
            // Parts side by side would each write the links between them.
            if (previous && previous->patch->after() == p.firstBlock()) return false;
            records += p.chain(fileBlocks);
            previous = &part;
        }
        fileBlocks_ = fileBlocks;
        return fileBlocks <= kMaxBlocks && records == int64_t(table_.recordCount) && roomAbove();
    }

    bool write(std::vector<uint8_t>& yHeader) {
        Patch& any = *parts_.begin()->second.patch;
        const uint8_t changeCount = any.nextChangeCount();
        yBytes_[hdr::IndexCounter] = 0;
        yBytes_[hdr::IndexCounter + 1] = changeCount;
        // The .Y first: with one part, a patch that does not fit writes nothing. Each further
        // part finds its way down again through the blocks the parts before it wrote (a split
        // above level 1 moves entries), and the root has room for them all (see roomAbove).
        bool first = true;
        for (auto& [slots, part] : parts_) {
            if (!first) {
                const uint16_t leaf = part.path.back();
                Part again;
                if (!walk(part.removed.empty() ? part.added.front() : part.removed.front(), again, false) ||
                    again.path.back() != leaf)
                    return false;  // not met after roomAbove; the caller writes the index whole over it
                part.path = std::move(again.path);
                part.slots = std::move(again.slots);
            }
            first = false;
            bool split = false;
            if (!patchIndexPath(tx_, y_, yBytes_, nodes_, part.path, part.slots, part.patch->entries(), split))
                return false;
        }
        uint16_t last = xh_.lastBlock;
        uint64_t inUse = xh_.blocksInUse;
        for (auto& [slots, part] : parts_) {
            part.patch->writeBlocks();
            if (part.patch->after() == 0) last = part.patch->lastPlanned();
            inUse += part.patch->blocksAdded();
        }
        any.writeHeader(last, uint16_t(inUse), uint16_t(fileBlocks_), table_.recordCount, changeCount);
        any.readYHeader(yHeader);
        return true;
    }

private:
    struct Part {
        std::vector<uint16_t> path;  // root first, the level-1 block last
        std::vector<size_t> slots;   // of each block above level 1: the entry that leads down
        bool starts = true, ends = true;
        std::vector<std::string> removed, added;
        std::unique_ptr<Patch> patch;
    };

    // Down from the root to the level-1 block `e` falls under, through the blocks as written
    // so far; with `counted`, the counts on the way must add up to the records below them.
    bool walk(const std::string& e, Part& part, bool counted) {
        uint16_t block = reader_->root();
        uint64_t expect = xh_.recordCount;
        for (int level = reader_->levels();; --level) {
            auto known = nodes_.find(block);
            const IndexNode& n = known != nodes_.end() ? known->second : reader_->block(block, level);
            if (n.entries.empty()) return false;
            uint64_t sum = 0;
            for (const auto& x : n.entries) sum += x.records;
            if (counted && sum != expect) return false;
            nodes_[block] = n;
            part.path.push_back(block);
            if (level == 1) return true;
            const size_t pick = pickIn(n.entries, e);
            part.slots.push_back(pick);
            part.starts = part.starts && pick == 0;
            part.ends = part.ends && pick + 1 == n.entries.size();
            expect = n.entries[pick].records;
            block = n.entries[pick].block;
        }
    }

    // The last entry whose key is not after `e` (the first for an entry before them all).
    size_t pickIn(const std::vector<IndexEntry>& entries, const std::string& e) const {
        auto notAfter = [&](const IndexEntry& x) {
            return !entryBefore(index_, table_, e, x.key + std::string(kHintSize, '\0'));
        };
        size_t n = size_t(std::partition_point(entries.begin(), entries.end(), notAfter) - entries.begin());
        return n ? n - 1 : 0;
    }

    // A part adds at most one block a level, and one entry to the root. One part alone may
    // meet a root that cannot take it (its patch then writes nothing); several must not, as
    // the first would have written.
    bool roomAbove() const {
        if (parts_.size() == 1) return true;
        const size_t parts = parts_.size();
        const uint64_t blocks = le16(&yBytes_[hdr::FileBlocks]);
        if (blocks + parts * size_t(reader_->levels()) >= kMaxBlocks) return false;
        for (const auto& [slots, part] : parts_) {
            if (part.patch->entries().size() > 2 * yPerBlock_) return false;
            for (size_t l = 0; l + 1 < part.path.size(); ++l)
                if (nodes_.at(part.path[l]).entries.size() + parts > (l == 0 ? yPerBlock_ : 2 * yPerBlock_))
                    return false;
        }
        return true;
    }

    Transaction& tx_;
    int x_, y_;
    SecondaryIndex& index_;
    const TableHeader& table_;
    const TableHeader& xh_;
    std::unique_ptr<IndexReader> reader_;
    std::vector<uint8_t> yBytes_;
    size_t yPerBlock_ = 0;
    std::map<uint16_t, IndexNode> nodes_;
    std::map<std::vector<size_t>, Part> parts_;  // by slots: in key order
    uint32_t fileBlocks_ = 0;
};

}  // namespace

bool patchSecondaryIndex(Transaction& tx, int x, int y, SecondaryIndex& index, const TableHeader& table,
                         std::vector<std::string> removed, std::vector<std::string> added,
                         std::vector<uint8_t>& yHeader) {
    if (removed.empty() && added.empty()) return Patch(tx, x, y, index, table).countersOnly(yHeader);
    try {
        PathPatch paths(tx, x, y, index, table);
        if (paths.plan(removed, added)) return paths.write(yHeader);
        Patch patch(tx, x, y, index, table);
        if (!patch.load() || !patch.plan(removed, added)) return false;
        return patch.write(yHeader);
    } catch (const CollationError&) {
        // Finding the places compares entries that end up apart; a whole rewrite refuses only
        // the pairs that end up side by side.
        return false;
    }
}

}  // namespace pdx
