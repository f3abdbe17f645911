/*
 * Reads, patches and rebuilds the B-tree index that maps the first key of each data block to that
 * block and its record count. IndexReader checks the header against the table, then loads blocks
 * on demand into a node cache; a lookup descends from the root, while a full walk also fills in
 * the parent links that later patching needs. Changes go through a Transaction in one of three
 * ways: rewriting entries in place, replacing one level-1 block along a known path, or building
 * the whole tree anew. The two patching functions return false before writing anything when the
 * change does not fit them, so the caller can fall back to a rebuild. Damage found while reading
 * is thrown as IndexOutOfDate.
 */
#include "engine/paradox/table/primary_index.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "engine/error.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/table.h"

namespace pdx {
namespace {

// The largest record total an entry is given here. A bigger subtree total is cut to this value, so
// it no longer tells how many records lie below.
constexpr uint32_t kMaxCount = kMaxIndexCount;

// Stores the high byte first with the sign bit flipped, so that comparing the bytes orders the
// numbers as signed values: 1 becomes 80 01 and 0 becomes 80 00.
void putFlipped16(uint8_t* p, uint16_t v) {
    uint16_t f = uint16_t(v ^ 0x8000);
    p[0] = uint8_t(f >> 8);
    p[1] = uint8_t(f);
}

// The inverse of putFlipped16: bytes 80 05 give 5.
uint16_t flipped16(const uint8_t* p) {
    return uint16_t(((p[0] << 8) | p[1]) ^ 0x8000);
}

// Writes one entry as key, then tail. The block number is a parameter because a rebuild renumbers
// index blocks and must not take the one in the entry. A key shorter than its room leaves the rest
// untouched, so the caller hands in zeroed memory.
void putEntry(uint8_t* e, int entrySize, const IndexEntry& entry, uint16_t block) {
    std::memcpy(e, entry.key.data(), std::min<size_t>(entry.key.size(), size_t(entrySize - pxentry::TailSize)));
    uint8_t* tail = e + entrySize - pxentry::TailSize;
    putFlipped16(tail + pxentry::Block, block);
    putFlipped16(tail + pxentry::Records, entry.records);
    putFlipped16(tail + pxentry::Unused, 0);
}

// One level of a tree being built. Block b of the level has the provisional number firstBlock + b
// and holds the entries from starts[b] up to the next start, or up to the end for the last block.
struct Level {
    std::vector<IndexEntry> entries;  // for higher levels `block` is an index block number
    uint16_t firstBlock = 0;          // index block number of its first block
    size_t blocks = 0;
    std::vector<size_t> starts;  // the first entry of each block
};

// Where each block of a level starts: `perBlock` entries a block, and on level 1 no more
// than a count can say (so that the entries above give each block's records exactly, and a
// record's place follows from them; a data block holds far fewer).
std::vector<size_t> blockStarts(const std::vector<IndexEntry>& entries, size_t perBlock, bool levelOne) {
    std::vector<size_t> starts;
    uint32_t sum = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // With 3 entries a block, 7 entries start blocks at 0, 3 and 6. On level 1 a block also
        // closes early when the next entry would push its sum past kMaxCount; an entry is never
        // divided.
        const bool full = !starts.empty() && (i - starts.back() == perBlock ||
                                              (levelOne && sum + entries[i].records > kMaxCount));
        if (starts.empty() || full) {
            starts.push_back(i);
            sum = 0;
        }
        sum += entries[i].records;
    }
    return starts;
}

// The blocks of each level, bottom up; the last level has one block (the root).
std::vector<Level> buildLevels(const std::vector<IndexEntry>& entries, size_t perBlock) {
    // Needs perBlock of at least 2: with one entry a block, a level would be as long as the one
    // below it and the loop would not end.
    std::vector<Level> levels;
    std::vector<size_t> starts = blockStarts(entries, perBlock, true);
    // Provisional numbers run bottom up from 1, since the height is not known yet. For 7 entries
    // at 3 a block, level 1 gets blocks 1 to 3 and the root gets 4.
    levels.push_back({entries, 1, starts.size(), starts});
    while (levels.back().blocks > 1) {
        // This reference is good only until push_back below, which may move the levels; everything
        // needed from it is taken before that.
        const Level& below = levels.back();
        Level up;
        for (size_t b = 0; b < below.blocks; ++b) {
            uint32_t sum = 0;
            const size_t begin = below.starts[b];
            const size_t end = b + 1 < below.blocks ? below.starts[b + 1] : below.entries.size();
            for (size_t i = begin; i < end; ++i) sum += below.entries[i].records;
            // The entry above repeats the first key of its block and carries the block's record
            // total. The numbers may wrap past 65535 here; writePrimaryIndex counts the blocks in
            // size_t and throws before such a number is written.
            up.entries.push_back({below.entries[begin].key, uint16_t(below.firstBlock + b),
                                  uint16_t(std::min<uint32_t>(sum, kMaxCount))});
        }
        up.firstBlock = uint16_t(below.firstBlock + below.blocks);
        up.starts = blockStarts(up.entries, perBlock, false);
        up.blocks = up.starts.size();
        levels.push_back(std::move(up));
    }
    return levels;
}

}  // namespace

// Only tells. It neither throws nor changes how the table is read, so the switch to following the
// block chain that the message announces is the caller's to make.
void reportIndexOutOfDate(const std::filesystem::path& db, const std::string& why, const EngineContext& context) {
    context.tellIndexOutOfDate(
        db, db.string() + ": 主索引 (.PX) が表と合わないため、ブロックを順にたどって読みます (" + why + ")");
}

// Keeps a pointer to the table header, not a copy, so `db` must outlive the reader. Later calls
// read its record and block counts through that pointer.
IndexReader::IndexReader(const std::filesystem::path& px, const TableHeader& db) : file_(px), db_(&db) {
    TableHeader h;
    try {
        // The type byte is looked at first because the index over a secondary index's table needs
        // a different header reader. A file too short to have the byte keeps type 0 and goes to
        // readTableHeader.
        uint8_t type = 0;
        if (file_.size() > hdr::FileTypeByte) file_.read(hdr::FileTypeByte, 1, &type);
        const bool y = type == uint8_t(FileType::SecondaryIndex) || type == uint8_t(FileType::CompositeIndex);
        h = y ? readIndexFileHeader(file_) : readTableHeader(file_);
    } catch (const FormatError& e) {
        // An unreadable index header counts as an index that does not match, so callers have one
        // exception to handle for both.
        throw IndexOutOfDate(e.what());
    }
    header_ = h.bytes;
    // The .Y over a secondary index's entry table has the same layout.
    check(h.fileType == FileType::PrimaryIndex || h.fileType == FileType::SecondaryIndex ||
              h.fileType == FileType::CompositeIndex,
          "主索引ではありません");
    for (int i = 0; i < db.schema.keyFieldCount; ++i) keyWidth_ += db.schema.fields[size_t(i)].width();
    entrySize_ = h.recordSize;
    // The entry size must follow from the table's key fields. This catches an index made for
    // another key, and it also makes the division below sound, since the size is then above zero.
    check(entrySize_ == keyWidth_ + pxentry::TailSize, "項目の大きさが " + std::to_string(entrySize_) +
                                                           " バイトで、キーの " + std::to_string(keyWidth_) +
                                                           " + 6 バイトと違います");
    blockSize_ = h.blockSize();
    perBlock_ = blockSize_ > kBlockHeaderSize ? size_t((blockSize_ - kBlockHeaderSize) / entrySize_) : 0;
    // A tree whose blocks hold a single entry could not narrow toward a root.
    check(perBlock_ >= 2, "ブロックがキーに対して小さすぎます");
    levels_ = header_[hdr::IndexLevels];
    root_ = le16(&header_[hdr::IndexRoot]);
    blocks_ = h.fileBlocks;
    headerSize_ = h.headerSize;
    // An index for an empty table has no blocks and no levels but still names block 1 as its root,
    // as writePrimaryIndex writes it, so the two checks below would wrongly reject it.
    if (db.recordCount == 0) return;
    check(levels_ >= 1 && levels_ <= 32, "階層の数 " + std::to_string(levels_) + " は正しくありません");
    check(root_ >= 1 && root_ <= blocks_, "根のブロック " + std::to_string(root_) + " が範囲の外です");
}

void IndexReader::check(bool ok, const std::string& what) const {
    if (!ok) throw IndexOutOfDate(file_.displayName() + ": " + what);
}

// Returns a block's entries, decoded and checked once and then kept. The level comes from the
// caller's descent, as the block itself is not asked for it.
const IndexNode& IndexReader::node(uint16_t block, int level) const {
    if (auto it = nodes_.find(block); it != nodes_.end()) {
        // Levels fall by one on each step down, so a block that points back to one of its
        // ancestors is met here at a different level and refused.
        check(it->second.level == level, "索引ブロック " + std::to_string(block) + " が 2 つの階層に現れます");
        return it->second;
    }
    const std::string where = "索引ブロック " + std::to_string(block);
    check(block >= 1 && block <= blocks_, where + " は範囲の外です");
    // Blocks are numbered from 1, and block 1 begins right after the header.
    const uint64_t off = headerSize_ + uint64_t(block - 1) * uint64_t(blockSize_);
    // Only the block header has to be present. A last block cut short by the end of the file is
    // accepted as long as its entries fit in what is there.
    check(file_.contains(off, kBlockHeaderSize), where + " がファイルの終わりを越えています");
    std::string bytes;
    // Once leaves() has read the index in one go, blocks are cut from that copy instead of read
    // one at a time.
    if (!whole_.empty() && off - headerSize_ < whole_.size()) {
        bytes = whole_.substr(size_t(off - headerSize_), size_t(blockSize_));
    } else {
        bytes.resize(size_t(std::min<uint64_t>(uint64_t(blockSize_), file_.size() - off)));
        file_.read(off, bytes.size(), bytes.data());
    }
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    // The field holds the offset of the last entry, not a count: with 10-byte entries, 20 means
    // three. A negative value, meaning no entries, is refused, so a node has at least one entry
    // and find may take slot 0.
    const int16_t add = int16_t(le16(p + blk::LastRecord));
    check(add >= 0 && add % entrySize_ == 0,
          where + " の項目領域の大きさ " + std::to_string(add) + " は正しくありません");
    const size_t count = size_t(add / entrySize_ + 1);
    check(count <= perBlock_ && kBlockHeaderSize + count * size_t(entrySize_) <= bytes.size(),
          where + " の項目数 " + std::to_string(count) + " は多すぎます");
    IndexNode n;
    n.level = level;
    // Level-1 entries point to data blocks of the table, higher ones to blocks of this index, so
    // the upper bound differs.
    const uint16_t limit = level == 1 ? db_->fileBlocks : blocks_;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = p + kBlockHeaderSize + i * size_t(entrySize_);
        IndexEntry entry{std::string(reinterpret_cast<const char*>(e), size_t(keyWidth_)), flipped16(e + keyWidth_),
                         flipped16(e + keyWidth_ + pxentry::Records)};
        check(entry.block >= 1 && entry.block <= limit,
              where + " が範囲の外のブロック " + std::to_string(entry.block) + " を指しています");
        n.entries.push_back(std::move(entry));
    }
    return nodes_.emplace(block, std::move(n)).first->second;
}

// Finds the level-1 entry where a search for `key` must begin, with the number of records before
// its block. The key may be shorter than the full key; entries are then compared on that many
// leading bytes.
IndexLeaf IndexReader::find(std::string_view key, bool orEqual) const {
    check(db_->recordCount > 0 && levels_ > 0, "テーブルが空です");
    if (key.size() > size_t(keyWidth_)) key = key.substr(0, size_t(keyWidth_));
    // With orEqual the last entry strictly below the key is taken, because a run of equal keys may
    // begin inside that block. For entry keys 10, 20, 20, 30 and key 20 that is the 10; without
    // orEqual it is the second 20.
    auto before = [&](const IndexEntry& e) {
        int c = std::string_view(e.key).substr(0, key.size()).compare(key);
        return orEqual ? c < 0 : c <= 0;
    };
    // Worked out on the first lookup and remembered: a negative value means not yet known.
    if (countsAddUp_ < 0) {
        uint64_t sum = 0;
        for (const auto& e : node(root_, levels_).entries) sum += e.records;
        countsAddUp_ = sum == db_->recordCount;
    }
    if (!countsAddUp_) {
        // The counts above level 1 cannot place the records (a subtree may hold more than a
        // count can say): the level-1 entries, read whole, do.
        auto all = const_cast<IndexReader*>(this)->leaves();
        size_t lo =
            size_t(std::partition_point(all.begin(), all.end(), [&](const IndexLeaf& l) { return before(l.entry); }) -
                   all.begin());
        return all[lo ? lo - 1 : 0];
    }
    uint16_t block = root_;
    uint32_t first = 0;
    // If the root's entries say 300 and 200 and the second is chosen, `first` becomes 300 and the
    // node below must add up to 200.
    uint32_t expect = uint32_t(db_->recordCount);  // what the entries of this node must add up to
    for (int level = levels_;; --level) {
        const IndexNode& n = node(block, level);
        uint32_t sum = 0;
        for (const auto& e : n.entries) sum += e.records;
        // A record's place is the sum of the counts before it: they must agree on every level.
        check(sum == expect, "索引ブロック " + std::to_string(block) + " の項目のレコード数は合わせて " +
                                 std::to_string(sum) + " 件ですが、上の項目では " + std::to_string(expect) + " 件です");
        size_t lo = size_t(std::partition_point(n.entries.begin(), n.entries.end(), before) - n.entries.begin());
        // A key below the first entry still leads to slot 0, as the record could only belong in
        // the first block.
        size_t pick = lo ? lo - 1 : 0;
        for (size_t i = 0; i < pick; ++i) first += n.entries[i].records;
        if (level == 1) return {n.entries[pick], first, block, pick};
        block = n.entries[pick].block;
        expect = n.entries[pick].records;
    }
}

// Walks the whole tree and returns the level-1 entries, each with the number of records before it.
// It also sets parent and parentSlot in the nodes, which find does not do and patchPrimaryIndex
// depends on.
std::vector<IndexLeaf> IndexReader::leaves() {
    std::vector<IndexLeaf> out;
    if (db_->recordCount == 0) return out;
    if (whole_.empty()) {
        // Trailing bytes past the last block the header counts are not read, and a file shorter
        // than that is read to its end; node() then judges the blocks that are missing.
        const uint64_t end = std::min<uint64_t>(file_.size(), headerSize_ + uint64_t(blocks_) * uint64_t(blockSize_));
        whole_ = end > headerSize_ ? file_.read(headerSize_, size_t(end - headerSize_)) : std::string();
    }
    std::set<uint16_t> met;
    // Indexed by block number, hence one more than the count. node() has already held level-1
    // block numbers within the table's range.
    std::vector<bool> dataMet(size_t(db_->fileBlocks) + 1, false);
    uint64_t records = 0;
    // Depth first, left to right: the level-1 entries come in key order.
    std::function<void(uint16_t, int)> visit = [&](uint16_t block, int level) {
        check(met.insert(block).second, "索引ブロック " + std::to_string(block) + " が木に 2 度現れます");
        const size_t count = node(block, level).entries.size();
        for (size_t i = 0; i < count; ++i) {
            // A copy, because visiting the child adds nodes to the cache while this entry is still
            // in use.
            const IndexEntry e = nodes_.at(block).entries[i];
            if (level > 1) {
                visit(e.block, level - 1);
                nodes_.at(e.block).parent = block;
                nodes_.at(e.block).parentSlot = i;
                continue;
            }
            check(!dataMet[e.block], "データブロック " + std::to_string(e.block) + " の項目が 2 つあります");
            check(e.records >= 1 && e.records <= db_->recordsPerBlock(),
                  "データブロック " + std::to_string(e.block) + " のレコード数 " + std::to_string(e.records) +
                      " は正しくありません");
            dataMet[e.block] = true;
            out.push_back({e, uint32_t(records), block, i});
            records += e.records;
        }
    };
    visit(root_, levels_);
    // The table has records at this point, so a matching sum also proves that `out` is not empty
    // before its front and back are used.
    check(records == db_->recordCount, "項目のレコード数は合わせて " + std::to_string(records) +
                                           " 件ですが、テーブルは " + std::to_string(db_->recordCount) + " 件です");
    check(out.front().entry.block == db_->firstBlock && out.back().entry.block == db_->lastBlock,
          "最初と最後の項目が連鎖の最初と最後のブロックではありません");
    return out;
}

// Updates keys and counts in place when the data blocks are the same ones in the same order; a
// block added, removed or moved gives false. `nodes` must hold the full tree with its parent
// links, as leaves() leaves it, and both `nodes` and `leaves` are brought up to date.
bool patchPrimaryIndex(Transaction& tx, int px, const std::vector<uint8_t>& pxHeader, std::vector<IndexLeaf>& leaves,
                       std::map<uint16_t, IndexNode>& nodes, const std::vector<IndexEntry>& entries) {
    if (leaves.size() != entries.size()) return false;
    for (size_t i = 0; i < entries.size(); ++i)
        if (leaves[i].entry.block != entries[i].block) return false;
    const int entrySize = le16(&pxHeader[hdr::RecordSize]);
    const uint64_t blockSize = uint64_t(pxHeader[hdr::BlockSizeKiB]) * 1024;
    const uint16_t headerSize = le16(&pxHeader[hdr::HeaderSize]);
    std::set<std::pair<int, uint16_t>> dirty;  // (level, block), lowest level first
    for (size_t i = 0; i < entries.size(); ++i) {
        IndexEntry& e = nodes.at(leaves[i].node).entries.at(leaves[i].slot);
        if (e.key == entries[i].key && e.records == entries[i].records) continue;
        e.key = entries[i].key;
        e.records = entries[i].records;
        leaves[i].entry = entries[i];
        dirty.insert({1, leaves[i].node});
    }
    // The set is ordered by level, so a block is written after its changed children have put their
    // keys and counts into it, and is written once however many of them changed.
    while (!dirty.empty()) {
        const uint16_t block = dirty.begin()->second;
        dirty.erase(dirty.begin());
        const IndexNode& n = nodes.at(block);
        std::string bytes(n.entries.size() * size_t(entrySize), '\0');
        for (size_t i = 0; i < n.entries.size(); ++i)
            putEntry(reinterpret_cast<uint8_t*>(bytes.data()) + i * size_t(entrySize), entrySize, n.entries[i],
                     n.entries[i].block);
        tx.write(px, headerSize + uint64_t(block - 1) * blockSize + kBlockHeaderSize, bytes);
        if (n.parent == 0) continue;
        uint32_t sum = 0;
        for (const auto& e : n.entries) sum += e.records;
        IndexEntry& up = nodes.at(n.parent).entries.at(n.parentSlot);
        const auto count = uint16_t(std::min<uint32_t>(sum, 0x7FFF));
        // When the first key and the total are as before, the levels above need no change and the
        // climb ends here. A record moved between two blocks under one parent stops this way at
        // the grandparent.
        if (up.key == n.entries.front().key && up.records == count) continue;
        up.key = n.entries.front().key;
        up.records = count;
        dirty.insert({nodes.at(n.parent).level, n.parent});
    }
    // The header is written even when no entry changed, so that whatever the caller set in it
    // reaches the file.
    tx.write(px, 0, pxHeader.data(), pxHeader.size());
    return true;
}

// Replaces the entries of one level-1 block. `path` lists the blocks from the root down to it, and
// slots[l] is the entry of path[l] that leads to path[l + 1], so there is one slot fewer than
// blocks. On false, `nodes`, `pxHeader` and the file are unchanged.
bool patchIndexPath(Transaction& tx, int px, std::vector<uint8_t>& pxHeader, std::map<uint16_t, IndexNode>& nodes,
                    const std::vector<uint16_t>& path, const std::vector<size_t>& slots,
                    const std::vector<IndexEntry>& entries, bool& split) {
    split = false;
    const int entrySize = le16(&pxHeader[hdr::RecordSize]);
    const uint64_t blockSize = uint64_t(pxHeader[hdr::BlockSizeKiB]) * 1024;
    const uint16_t headerSize = le16(&pxHeader[hdr::HeaderSize]);
    const size_t perBlock = blockSize > kBlockHeaderSize ? size_t((blockSize - kBlockHeaderSize) / uint64_t(entrySize)) : 0;
    if (path.empty() || entries.empty() || slots.size() + 1 != path.size()) return false;
    auto offsetOf = [&](uint16_t block) { return headerSize + uint64_t(block - 1) * blockSize; };
    auto sumOf = [](const IndexNode& n) {
        uint32_t sum = 0;
        for (const auto& e : n.entries) sum += e.records;
        return uint16_t(std::min<uint32_t>(sum, kMaxCount));
    };

    // Planned in a copy first: nothing is written unless all of it fits.
    std::map<uint16_t, IndexNode> work;
    for (uint16_t b : path) work[b] = nodes.at(b);
    IndexNode& leaf = work.at(path.back());
    // The header's record count of an index is its number of entries on every level, so this
    // difference goes there, plus one for each entry that a split adds above.
    int64_t added = int64_t(entries.size()) - int64_t(leaf.entries.size());
    bool same = added == 0;
    for (size_t i = 0; same && i < entries.size(); ++i)
        same = leaf.entries[i].key == entries[i].key && leaf.entries[i].block == entries[i].block &&
               leaf.entries[i].records == entries[i].records;
    if (same) {
        tx.write(px, 0, pxHeader.data(), pxHeader.size());
        return true;
    }
    leaf.entries = entries;
    std::set<uint16_t> dirty{path.back()};
    // A block that overflows splits in two: the new one follows it in the index's chain and
    // takes an entry in the block above. The root does not split (that takes a new level).
    struct Fresh {
        uint16_t number, previous, next;
    };
    std::vector<Fresh> fresh;
    uint16_t fileBlocks = le16(&pxHeader[hdr::FileBlocks]), lastBlock = le16(&pxHeader[hdr::LastBlock]);
    // Climbs from the level-1 block, since a split below can overfill the block above.
    for (size_t l = path.size() - 1;; --l) {
        IndexNode& n = work.at(path[l]);
        uint32_t records = 0;
        for (const auto& e : n.entries) records += e.records;
        if (n.entries.size() > perBlock || (n.level == 1 && records > kMaxCount && n.entries.size() > 1)) {
            // Two halves cannot hold more than twice perBlock entries, and block numbers end at
            // 65535. Leaving here costs nothing, as only the copy was touched.
            if (l == 0 || n.entries.size() > 2 * perBlock || fileBlocks >= 65535) return false;
            const uint16_t number = ++fileBlocks;
            uint8_t link[2];
            // Nothing has been written yet, so this is the chain as it stood before the call, even
            // when several levels split.
            tx.read(px, offsetOf(path[l]) + blk::Next, 2, link);
            const uint16_t next = le16(link);
            IndexNode right;
            right.level = n.level;
            // For 101 entries where 100 fit, 50 stay and 51 move to the new block.
            const size_t keep = n.entries.size() / 2;
            right.entries.assign(n.entries.begin() + long(keep), n.entries.end());
            n.entries.resize(keep);
            fresh.push_back({number, path[l], next});
            if (next == 0) lastBlock = number;
            IndexNode& up = work.at(path[l - 1]);
            // The entry goes in just after the one for the left half, so slots[l - 1] still points
            // to the left half when its key and count are corrected below.
            up.entries.insert(up.entries.begin() + long(slots[l - 1]) + 1,
                              IndexEntry{right.entries.front().key, number, sumOf(right)});
            work[number] = std::move(right);
            dirty.insert(path[l - 1]);
            ++added;
        }
        if (l == 0) break;
        IndexEntry& up = work.at(path[l - 1]).entries.at(slots[l - 1]);
        const IndexNode& child = work.at(path[l]);
        if (up.key != child.entries.front().key || up.records != sumOf(child)) {
            up.key = child.entries.front().key;
            up.records = sumOf(child);
            dirty.insert(path[l - 1]);
        }
        // The block above did not change, so its own parent's key and count still hold.
        if (!dirty.count(path[l - 1])) break;
    }

    // The image of a block from its last-record field to its end, with the unused tail as zeros.
    // The two link fields before it are left out; they change only through `fresh`.
    auto entriesOf = [&](const IndexNode& n) {
        std::string bytes(size_t(blockSize) - blk::LastRecord, '\0');
        auto* p = reinterpret_cast<uint8_t*>(bytes.data());
        putLe16(p, uint16_t(int16_t((int(n.entries.size()) - 1) * entrySize)));
        for (size_t i = 0; i < n.entries.size(); ++i)
            putEntry(p + 2 + i * size_t(entrySize), entrySize, n.entries[i], n.entries[i].block);
        return bytes;
    };
    // Only the bytes that change: the journal keeps the pages written, and a count moved by one
    // changes an entry or two of a block.
    for (uint16_t b : dirty) {
        // Both images are built from memory, so `nodes` must match what the file holds, or the
        // bytes skipped as equal would stay wrong.
        const std::string was = entriesOf(nodes.at(b)), now = entriesOf(work.at(b));
        size_t from = 0, to = now.size();
        while (from < to && was[from] == now[from]) ++from;
        while (to > from && was[to - 1] == now[to - 1]) --to;
        if (from < to) tx.write(px, offsetOf(b) + blk::LastRecord + from, now.data() + from, to - from);
    }
    for (const Fresh& f : fresh) {
        uint8_t links[4];
        putLe16(links + blk::Next, f.next);
        putLe16(links + blk::Previous, f.previous);
        // Links the new block between its left half and the old follower: its own two links first,
        // then the neighbours' links to it. A zero `next` means it is now the last in the chain,
        // and there is no follower to change.
        tx.write(px, offsetOf(f.number), links, sizeof links);
        tx.write(px, offsetOf(f.number) + blk::LastRecord, entriesOf(work.at(f.number)));
        putLe16(links, f.number);
        tx.write(px, offsetOf(f.previous) + blk::Next, links, 2);
        if (f.next) tx.write(px, offsetOf(f.next) + blk::Previous, links, 2);
    }
    putLe32(&pxHeader[hdr::RecordCount], uint32_t(int64_t(le32(&pxHeader[hdr::RecordCount])) + added));
    if (!fresh.empty()) {
        putLe16(&pxHeader[hdr::FileBlocks], fileBlocks);
        putLe16(&pxHeader[hdr::MaxBlocks], fileBlocks);
        putLe16(&pxHeader[hdr::BlocksInUse], uint16_t(le16(&pxHeader[hdr::BlocksInUse]) + fresh.size()));
        putLe16(&pxHeader[hdr::LastBlock], lastBlock);
    }
    tx.write(px, 0, pxHeader.data(), pxHeader.size());
    // The cache takes the new state once the writes are done, including the blocks added by
    // splits. Parent links are not adjusted for entries that shifted, so after a split the caller
    // is told through `split`.
    for (auto& [b, n] : work) nodes[b] = std::move(n);
    split = !fresh.empty();
    return true;
}

// Builds the header bytes in memory for a new index of this table. Block counts and levels stay
// zero until writePrimaryIndex fills them in.
std::vector<uint8_t> newPrimaryIndexHeader(const TableHeader& db) {
    const int k = db.schema.keyFieldCount;
    const bool tight = db.versionId < 5;
    const size_t used = hdr::FixedEnd + 2 * size_t(k) + 4 + size_t(tight ? hdr::TableNameSlot : db.tableNameSlot());
    // Below version 5 the header is exactly as long as its contents and the real-size field stays
    // 0; from 5 on it takes 2048 bytes and that field tells how much is used.
    std::vector<uint8_t> h(tight ? used : 2048, 0);
    int keyWidth = 0;
    for (int i = 0; i < k; ++i) keyWidth += db.schema.fields[size_t(i)].width();
    putLe16(&h[hdr::RecordSize], uint16_t(keyWidth + pxentry::TailSize));
    putLe16(&h[hdr::HeaderSize], uint16_t(h.size()));
    h[hdr::FileTypeByte] = uint8_t(FileType::PrimaryIndex);
    h[hdr::BlockSizeKiB] = db.blockSizeKiB;
    putLe16(&h[hdr::Counter12], uint16_t(le16(&db.bytes[hdr::Counter12]) + 1));
    putLe16(&h[hdr::IndexRoot], 1);
    putLe16(&h[hdr::FieldCount], uint16_t(k));
    h[hdr::SortOrder] = db.sortOrder;
    h[hdr::VersionId] = db.versionId;
    putLe16(&h[hdr::RealHeaderSize], tight ? 0 : uint16_t(used));
    size_t pos = hdr::FixedEnd;
    for (int i = 0; i < k; ++i) {
        h[pos++] = uint8_t(db.schema.fields[size_t(i)].type);
        h[pos++] = db.schema.fields[size_t(i)].sizeByte;
    }
    // Four bytes between the field descriptions and the name stay zero; they are counted in `used`
    // above.
    pos += 4;
    std::string name = db.tableName;
    // The index carries the table's name with its own ending: ORDERS.DB gives ORDERS.PX. A name
    // too long is cut one byte short of the slot, so a zero still ends it.
    if (auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(0, dot);
    name += ".PX";
    std::memcpy(&h[pos], name.data(), std::min<size_t>(name.size(), size_t(db.tableNameSlot()) - 1));
    return h;
}

// Replaces the whole index with a tree built from `entries`, which must be in key order. Without
// entries there are no blocks and the file becomes just its header.
void writePrimaryIndex(Transaction& tx, int px, const TableHeader& db, const std::vector<IndexEntry>& entries,
                       const std::vector<uint8_t>& pxHeader) {
    std::vector<uint8_t> h = pxHeader;
    const int entrySize = le16(&h[hdr::RecordSize]);
    const int blockSize = h[hdr::BlockSizeKiB] * 1024;
    const uint16_t headerSize = le16(&h[hdr::HeaderSize]);
    const size_t perBlock = size_t((blockSize - kBlockHeaderSize) / entrySize);
    if (perBlock < 2) throw FormatError(tx.path(px).string() + ": 索引のブロックがキーに対して小さすぎます");

    std::vector<Level> levels = entries.empty() ? std::vector<Level>{} : buildLevels(entries, perBlock);
    size_t total = 0, entryCount = 0;
    for (const auto& l : levels) {
        total += l.blocks;
        entryCount += l.entries.size();
    }
    if (total > 65535) throw Error(tx.path(px).string() + ": 索引に 65535 を超えるブロックが必要になります");

    // One chain through every level, top down: the root is block 1 and first in the chain.
    // Paradox finds the root through the header; pxlib takes the first block of the chain
    // for the level above the data blocks, so the root must come first there.
    std::vector<uint16_t> topDownFirst(levels.size());
    // Gives each level its final first number, root first. In the example of 7 entries at 3 a
    // block, the root becomes 1 and level 1 becomes 2 to 4.
    for (size_t l = levels.size(), next = 1; l-- > 0;) {
        topDownFirst[l] = uint16_t(next);
        next += levels[l].blocks;
    }
    // Keeps a block's place within its level and moves the level: level-1 block 3, provisional,
    // becomes 4.
    auto renumber = [&](size_t level, uint16_t block) {  // an index block of `level`, bottom-up number
        return uint16_t(topDownFirst[level] + (block - levels[level].firstBlock));
    };
    std::string body(total * size_t(blockSize), '\0');
    size_t number = 0;
    for (size_t l = levels.size(); l-- > 0;) {
        const Level& lv = levels[l];
        for (size_t b = 0; b < lv.blocks; ++b, ++number) {
            auto* block = reinterpret_cast<uint8_t*>(body.data()) + number * size_t(blockSize);
            const size_t first = lv.starts[b];
            const size_t end = b + 1 < lv.blocks ? lv.starts[b + 1] : lv.entries.size();
            // `number` counts from 0, so this block is number + 1, the next is number + 2 and the
            // previous is `number`, which gives the root 0 for none.
            putLe16(block + blk::Next, number + 1 < total ? uint16_t(number + 2) : 0);
            putLe16(block + blk::Previous, uint16_t(number));
            putLe16(block + blk::LastRecord, uint16_t(int16_t((int(end - first) - 1) * entrySize)));
            uint8_t* e = block + kBlockHeaderSize;
            for (size_t i = first; i < end; ++i, e += entrySize)
                putEntry(e, entrySize, lv.entries[i],
                         l == 0 ? lv.entries[i].block : renumber(l - 1, lv.entries[i].block));
        }
    }
    putLe32(&h[hdr::RecordCount], uint32_t(entryCount));
    putLe16(&h[hdr::BlocksInUse], uint16_t(total));
    putLe16(&h[hdr::FileBlocks], uint16_t(total));
    putLe16(&h[hdr::FirstBlock], total ? 1 : 0);
    putLe16(&h[hdr::LastBlock], uint16_t(total));
    putLe16(&h[hdr::MaxBlocks], uint16_t(total));
    putLe16(&h[hdr::IndexRoot], 1);
    h[hdr::IndexLevels] = uint8_t(levels.size());
    putLe16(&h[hdr::FirstFreeBlock], 0);
    h[hdr::IndexCounter] = pxHeader[hdr::IndexCounter];
    // Taken from the table header as it stands now, so `db` must already carry the change count
    // meant for the file.
    h[hdr::IndexCounter + 1] = db.bytes[hdr::ChangeCount1];
    tx.write(px, 0, h.data(), h.size());
    tx.write(px, headerSize, body);
    // A rebuilt index can be shorter than the old one; cutting the file here drops the old blocks
    // past its end.
    tx.truncate(px, headerSize + body.size());
}

}  // namespace pdx
