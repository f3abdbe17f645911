// Checking a table's indexes: the .PX tree against the block chain, and each secondary index
// against what a rebuild from the records would hold.
#include "engine/paradox/check/checker.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "engine/error.h"
#include "engine/paradox/format/blob_file.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/format/crypt.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/rules/validity.h"
#include "engine/paradox/table/collation.h"
#include "engine/paradox/table/primary_index.h"
#include "engine/paradox/table/secondary_index.h"
#include "engine/paradox/table/table.h"
#include "engine/text/ascii.h"
#include "engine/text/codepage.h"

namespace pdx::checking {

void Checker::checkIndex() {
    if (!h_.isKeyed()) return;
    auto path = findCompanion(db_, ".PX");
    if (!path) fatal("主索引 " + name_ + ".PX がありません");
    try {
        px_ = std::make_unique<File>(*path);
        pxh_ = readTableHeader(*px_);
    } catch (const Error& e) {
        fatal(std::string("主索引: ") + e.what());
    }
    if (pxh_.fileType != FileType::PrimaryIndex)
        fatal("主索引: ファイルの種類が 1 でなく " + std::to_string(int(pxh_.fileType)) + " です");
    checkIndexFields();
    std::vector<IndexEntry> leaves;
    // An index of an empty table has no levels (its root field may still say 1).
    if (pxh_.indexLevels != 0) {
        pxSeen_.assign(size_t(pxh_.fileBlocks) + 1, false);
        walkIndexBlock(pxh_.indexRoot, pxh_.indexLevels, leaves);
    }
    compareLeaves(leaves);
}

void Checker::checkIndexFields() {
    const auto& key = pxh_.schema.fields;
    bool same = int(key.size()) == h_.schema.keyFieldCount;
    for (size_t i = 0; same && i < key.size(); ++i)
        same = key[i].type == h_.schema.fields[i].type && key[i].sizeByte == h_.schema.fields[i].sizeByte;
    if (!same)
        fatal("主索引: フィールドがテーブルのキーのフィールド " + std::to_string(h_.schema.keyFieldCount) +
              " 個と違います");
}

std::vector<IndexEntry> Checker::readIndexBlock(uint16_t n) {
    const std::string where = "主索引: ブロック " + std::to_string(n);
    if (n == 0 || n > pxh_.fileBlocks)
        fatal(where + " がヘッダの数えるブロック " + std::to_string(pxh_.fileBlocks) + " 個を越えています");
    if (pxSeen_[n]) fatal(where + " に索引の木の中で 2 度たどり着きます");
    pxSeen_[n] = true;
    const uint64_t start = blockOffset(pxh_, n);
    if (!px_->contains(start, kBlockHeaderSize)) fatal(where + " がファイルの終わりを越えています");
    uint8_t bh[kBlockHeaderSize];
    px_->read(start, sizeof bh, bh);
    const int16_t addDataSize = int16_t(le16(bh + blk::LastRecord));
    int count = 0;
    if (addDataSize >= 0) {
        if (addDataSize % pxh_.recordSize != 0 || addDataSize / pxh_.recordSize + 1 > pxh_.recordsPerBlock())
            fatal(where + " の項目の領域の大きさ " + std::to_string(addDataSize) + " は正しくありません");
        count = addDataSize / pxh_.recordSize + 1;
    } else if (addDataSize != -int(pxh_.recordSize)) {
        fatal(where + " の項目の領域の大きさ " + std::to_string(addDataSize) + " は正しくありません");
    }
    if (!px_->contains(start, kBlockHeaderSize + uint64_t(count) * pxh_.recordSize))
        fatal(where + ": 項目がファイルの終わりを越えています");
    std::string bytes = px_->read(start + kBlockHeaderSize, size_t(count) * pxh_.recordSize);
    std::vector<IndexEntry> entries;
    for (int i = 0; i < count; ++i) {
        const auto* e = reinterpret_cast<const uint8_t*>(bytes.data()) + size_t(i) * pxh_.recordSize;
        entries.push_back({std::string(reinterpret_cast<const char*>(e), size_t(keyWidth_)),
                           flippedShort(e + keyWidth_ + pxentry::Block),
                           flippedShort(e + keyWidth_ + pxentry::Records)});
    }
    return entries;
}

uint64_t Checker::walkIndexBlock(uint16_t n, int level, std::vector<IndexEntry>& leaves) {
    std::vector<IndexEntry> entries = readIndexBlock(n);
    totalEntries_ += entries.size();
    uint64_t sum = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const IndexEntry& e = entries[i];
        sum += e.count;
        if (level == 1) {
            leaves.push_back(e);
            continue;
        }
        const size_t firstLeaf = leaves.size();
        uint64_t below = walkIndexBlock(e.block, level - 1, leaves);
        const std::string where = "主索引: ブロック " + std::to_string(n) + " の項目 " + std::to_string(i + 1);
        // The count is a flipped signed short, like a Short field: a subtree of more than
        // 32767 records is recorded as 32767 (as the writer does), not wrapped.
        if (std::min<uint64_t>(below, kMaxIndexCount) != e.count)
            repeated("索引の件数の誤り", where + " はレコードを " + std::to_string(e.count) +
                                             " 件としていますが、その下のブロックには " + std::to_string(below) +
                                             " 件あります");
        if (leaves.size() > firstLeaf && leaves[firstLeaf].key != e.key)
            repeated("索引のキーの誤り",
                     where + " が索引のブロック " + std::to_string(e.block) + " の最初のキーになっていません");
    }
    return sum;
}

void Checker::compareLeaves(const std::vector<IndexEntry>& leaves) {
    if (pxh_.recordCount != totalEntries_)
        problem("主索引: ヘッダの項目数は " + std::to_string(pxh_.recordCount) + " ですが、" +
                std::to_string(totalEntries_) + " 項目あります");
    if (leaves.size() != chain_.size()) {
        problem("主索引: データのブロック " + std::to_string(chain_.size()) + " 個に対して項目が " +
                std::to_string(leaves.size()) + " 個あります");
        return;
    }
    for (size_t i = 0; i < leaves.size(); ++i) {
        const auto& e = leaves[i];
        const auto& b = chain_[i];
        const std::string where = "主索引: 第 1 段の項目 " + std::to_string(i + 1);
        if (e.block != b.number)
            repeated("索引の項目の誤り", where + " はブロック " + std::to_string(e.block) +
                                             " を指していますが、連鎖のその位置はブロック " + std::to_string(b.number) +
                                             " です");
        else if (e.count != uint32_t(b.records))
            repeated("索引の項目の誤り", where + " はレコードを " + std::to_string(e.count) +
                                             " 件としていますが、ブロック " + std::to_string(b.number) + " には " +
                                             std::to_string(b.records) + " 件あります");
        else if (b.records > 0 && e.key != b.firstKey)
            repeated("索引の項目の誤り",
                     where + " がブロック " + std::to_string(b.number) + " の最初のキーになっていません");
    }
}

void Checker::checkSecondaryIndexes() {
    std::vector<SecondaryIndex> indexes;
    try {
        indexes = findSecondaryIndexes(db_, h_);
    } catch (const FormatError& e) {
        problem(std::string("セカンダリインデックス: ") + e.what());
        return;
    }
    if (indexes.empty()) return;
    Table table(db_, context_);
    for (const auto& idx : indexes) checkSecondaryIndex(table, idx);
}

void Checker::checkEntryIndex(const SecondaryIndex& idx, const std::vector<std::string>& stored) {
    if (idx.indexPath.empty() || idx.header.recordCount == 0) return;
    const std::string name = idx.indexPath.filename().string();
    std::vector<IndexLeaf> leaves;
    try {
        IndexReader y(idx.indexPath, idx.header);
        leaves = y.leaves();
    } catch (const FormatError& e) {
        problem(name + ": " + e.what() + "。pdx rebuild で作り直せます");
        return;
    }
    const size_t keySize = size_t(idx.header.recordSize) - 2;
    size_t at = 0;
    for (const auto& leaf : leaves) {
        if (at >= stored.size() || stored[at].compare(0, keySize, leaf.entry.key) != 0) {
            problem(name + ": ブロック " + std::to_string(leaf.entry.block) + " の項目が、その最初の索引項目 (" +
                    idx.fileName() + " の " + std::to_string(at + 1) +
                    " 番目) と合いません。pdx rebuild で作り直せます");
            return;
        }
        at += leaf.entry.records;
    }
}

void Checker::checkSecondaryIndex(const Table& table, const SecondaryIndex& idx) {
    const std::string name = idx.fileName();
    if (idx.indexPath.empty()) problem(name + ": 項目の上の索引 (.Y) がありません");
    std::vector<std::string> stored;
    try {
        stored = readEntries(idx);
    } catch (const FormatError& e) {
        problem(e.what());
        return;
    }
    checkEntryIndex(idx, stored);
    if (idx.unkeyedTable) {
        notes.push_back(name_ + ": " + name + ": キーのないテーブルの索引なので、項目は照合していません");
        return;
    }
    std::vector<std::string> built = recordEntries(table, idx);
    std::string orderUntold;
    if (idx.hasTextField(h_) && !idx.collation) orderUntold = "文字の項目の照合順序「" + h_.sortOrderName + "」";
    try {
        sortEntries(idx, h_, built);
    } catch (const CollationError& e) {
        orderUntold = e.what();
    }
    if (built == stored && orderUntold.empty()) return;
    if (!orderUntold.empty()) {
        auto a = built, b = stored;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        if (a == b) {
            notes.push_back(name_ + ": " + name + ": 並びは検査していません（" + orderUntold + "）");
            return;
        }
    }
    std::string what = name + ": セカンダリインデックスが古くなっています（" + std::to_string(built.size()) +
                       " レコードに " + std::to_string(stored.size()) + " 項目";
    size_t i = 0;
    while (i < built.size() && i < stored.size() && built[i] == stored[i]) ++i;
    if (i < built.size() && i < stored.size()) what += "、項目 " + std::to_string(i + 1) + " が違います";
    what += "）。pdx rebuild で作り直せます";
    if (idx.incrementing())
        problem(what);
    else
        notes.push_back(name_ + ": " + what + "（使うときに更新される、維持されない索引です）");
}

}  // namespace pdx::checking
