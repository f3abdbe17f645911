#include "engine/paradox/table/secondary_patch.h"

#include <algorithm>
#include <cstring>
#include <map>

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
        h[hdr::ChangeCount1] = uint8_t(std::max(2, (h[hdr::ChangeCount1] + 1) & 0xFF));
        h[hdr::ChangeCount2] = table_.bytes[hdr::ChangeCount2];
        tx_.write(x_, 0, h.data(), h.size());
        yHeader[hdr::IndexCounter] = 0;
        yHeader[hdr::IndexCounter + 1] = h[hdr::ChangeCount1];
        tx_.write(y_, 0, yHeader.data(), yHeader.size());
        return true;
    }

    bool load() {
        if (index_.indexPath.empty() || xh_.recordCount == 0) return false;
        try {
            IndexReader reader(index_.indexPath, xh_);
            leaves_ = reader.leaves();
            nodes_ = reader.nodes();
            yBytes_ = reader.header();
        } catch (const Error&) {
            return false;
        }
        rs_ = xh_.recordSize;
        perBlock_ = size_t(xh_.recordsPerBlock());
        return perBlock_ >= 1;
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

    bool write(std::vector<uint8_t>& yHeader) {
        std::vector<Planned> chain;
        uint32_t fileBlocks = xh_.fileBlocks;
        for (size_t pos = 0; pos < leaves_.size(); ++pos) {
            const IndexEntry& leaf = leaves_[pos].entry;
            auto it = planned_.find(pos);
            if (it == planned_.end()) {
                Planned p{leaf.block, {}, leaf.records, leaf.key};
                p.oldPrevious = pos ? leaves_[pos - 1].entry.block : 0;
                p.oldNext = pos + 1 < leaves_.size() ? leaves_[pos + 1].entry.block : 0;
                chain.push_back(std::move(p));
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
                chain.push_back(std::move(p));
                from += n;
            }
        }
        if (fileBlocks > kMaxBlocks) return false;
        uint64_t records = 0;
        for (const auto& p : chain) records += p.count;
        if (records != table_.recordCount) return false;

        for (size_t i = 0; i < chain.size(); ++i) writeBlock(chain, i);
        writeHeader(chain, uint16_t(fileBlocks), uint32_t(records));
        std::vector<IndexEntry> entries;
        for (const auto& p : chain) entries.push_back({p.key, p.number, p.count});
        return writeY(entries, yHeader);
    }

private:
    bool readBlock(size_t pos, std::vector<std::string>& entries) const {
        const IndexEntry& leaf = leaves_[pos].entry;
        const uint64_t blockSize = uint64_t(xh_.blockSize());
        const uint64_t off = xh_.headerSize + uint64_t(leaf.block - 1) * blockSize;
        if (off + blockSize > tx_.size(x_)) return false;
        const std::string block = tx_.read(x_, off, size_t(blockSize));
        const auto* b = reinterpret_cast<const uint8_t*>(block.data());
        const uint16_t previous = pos ? leaves_[pos - 1].entry.block : 0;
        const uint16_t next = pos + 1 < leaves_.size() ? leaves_[pos + 1].entry.block : 0;
        if (le16(b + blk::Next) != next || le16(b + blk::Previous) != previous ||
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

    void writeBlock(const std::vector<Planned>& chain, size_t i) {
        const Planned& p = chain[i];
        const uint16_t previous = i ? chain[i - 1].number : 0;
        const uint16_t next = i + 1 < chain.size() ? chain[i + 1].number : 0;
        const uint64_t off = xh_.headerSize + uint64_t(p.number - 1) * uint64_t(xh_.blockSize());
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

    void writeHeader(const std::vector<Planned>& chain, uint16_t fileBlocks, uint32_t records) {
        std::vector<uint8_t>& h = xh_.bytes;
        xh_.recordCount = records;
        xh_.fileBlocks = fileBlocks;
        xh_.blocksInUse = uint16_t(chain.size());
        xh_.lastBlock = chain.back().number;
        putLe32(&h[hdr::RecordCount], records);
        putLe16(&h[hdr::BlocksInUse], xh_.blocksInUse);
        putLe16(&h[hdr::FileBlocks], fileBlocks);
        putLe16(&h[hdr::LastBlock], xh_.lastBlock);
        putLe16(&h[hdr::MaxBlocks], fileBlocks);
        // As a whole rewrite leaves them: the index's own counter moves on, the second is the table's.
        h[hdr::ChangeCount1] = uint8_t(std::max(2, (h[hdr::ChangeCount1] + 1) & 0xFF));
        h[hdr::ChangeCount2] = table_.bytes[hdr::ChangeCount2];
        tx_.write(x_, 0, h.data(), h.size());
    }

    bool writeY(const std::vector<IndexEntry>& entries, std::vector<uint8_t>& yHeader) {
        yBytes_[hdr::IndexCounter] = 0;
        yBytes_[hdr::IndexCounter + 1] = xh_.bytes[hdr::ChangeCount1];
        if (!patchPrimaryIndex(tx_, y_, yBytes_, leaves_, nodes_, entries))
            writePrimaryIndex(tx_, y_, xh_, entries, yBytes_);
        yHeader = std::vector<uint8_t>(yBytes_.size());
        tx_.read(y_, 0, yHeader.size(), yHeader.data());
        return true;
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
    std::map<size_t, std::vector<std::string>> planned_;  // by leaf position: the block's entries after
};

}  // namespace

bool patchSecondaryIndex(Transaction& tx, int x, int y, SecondaryIndex& index, const TableHeader& table,
                         std::vector<std::string> removed, std::vector<std::string> added,
                         std::vector<uint8_t>& yHeader) {
    Patch patch(tx, x, y, index, table);
    if (removed.empty() && added.empty()) return patch.countersOnly(yHeader);
    try {
        if (!patch.load() || !patch.plan(removed, added)) return false;
    } catch (const CollationError&) {
        // Finding the places compares entries that end up apart; a whole rewrite refuses only
        // the pairs that end up side by side.
        return false;
    }
    return patch.write(yHeader);
}

}  // namespace pdx
