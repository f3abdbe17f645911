#include "engine/paradox/check/check.h"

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

namespace pdx {
namespace {

// A damaged table can fail on every record; after this many lines of one kind the rest are
// summed up in one line.
constexpr int kLinesPerKind = 20;

// The largest record count an index entry can hold.
constexpr uint64_t kMaxIndexCount = 0x7FFF;

enum class Owner : uint8_t { None, Chain, Free };

// Reported already; the rest of the check would only repeat it.
struct Stop {};

struct ChainBlock {
    uint16_t number = 0;
    int records = 0;
    std::string firstKey;
};

struct IndexEntry {
    std::string key;
    uint16_t block = 0;
    uint32_t count = 0;
};

// The three shorts after an index entry's key: big-endian with the top bit flipped.
uint16_t flippedShort(const uint8_t* p) {
    return uint16_t(((p[0] << 8) | p[1]) ^ 0x8000);
}

class Checker {
public:
    Checker(const std::filesystem::path& db, int codePage, const EngineContext& context)
        : db_(db), name_(db.stem().string()), codePage_(codePage), context_(context) {}

    void run() {
        try {
            checkJournal();
            readHeader();
            walkChain();
            walkFreeList();
            checkAccounting();
            checkRecords();
            checkIndex();
            if (problems.empty()) checkSecondaryIndexes();
            if (problems.empty()) checkIntegrity();
        } catch (const Stop&) {
        } catch (const std::exception& e) {
            problem(std::string("検査を中止しました: ") + e.what());
        }
        flushCounts();
    }

    std::vector<std::string> problems, notes;
    // Records that break the table's validity checks: other programs may store such records
    // (a rule made after them, or a program that does not enforce it); not damage.
    std::vector<std::string> breaches;

private:
    void problem(const std::string& what) { problems.push_back(name_ + ": " + what); }
    [[noreturn]] void fatal(const std::string& what) {
        problem(what);
        throw Stop{};
    }
    // A problem that may repeat per record or per block: the first few are shown.
    void repeated(const std::string& kind, const std::string& what) {
        if (++counts_[kind] <= kLinesPerKind) problem(what);
    }
    void flushCounts() {
        for (const auto& [kind, n] : counts_)
            if (n > kLinesPerKind)
                problem("…ほかに" + kind + "が " + std::to_string(n - kLinesPerKind) + " 件あります");
        for (const auto& [kind, n] : breachCounts_)
            if (n > kLinesPerKind)
                breaches.push_back(name_ + ": …ほかに" + kind + "に合わないレコードが " +
                                   std::to_string(n - kLinesPerKind) + " 件あります");
        for (const auto& [kind, n] : undecidedCounts_)
            if (n > 1)
                notes.push_back(name_ + ": …ほかに" + kind + "を決められないレコードが " + std::to_string(n - 1) +
                                " 件あります");
    }

    void checkJournal() {
        std::error_code ec;
        if (std::filesystem::exists(journalPathFor(db_), ec))
            problem("中断された変更のジャーナルがテーブルの横にあります。テーブルを開くと元に戻されます");
    }

    void readHeader() {
        try {
            file_ = std::make_unique<File>(db_);
            h_ = readTableHeader(*file_);
        } catch (const Error& e) {
            fatal(e.what());
        }
        if (h_.fileType == FileType::PrimaryIndex) fatal("テーブルではなく主索引のファイルです");
        try {
            codec_ = std::make_unique<text::Codec>(codePage_ ? codePage_ : h_.textCodePage());
        } catch (const Error& e) {
            fatal(e.what());
        }
        for (size_t i = 0; i < h_.schema.fields.size(); ++i) {
            try {
                codec_->toUtf8(h_.schema.fields[i].name);
            } catch (const Error&) {
                problem("フィールド " + std::to_string(i + 1) + " の名前がコードページ " +
                        std::to_string(codec_->codePage()) + " の文字列として正しくありません");
            }
        }
        offsets_ = h_.schema.offsets();
        keyWidth_ = 0;
        for (int i = 0; i < h_.schema.keyFieldCount; ++i) keyWidth_ += h_.schema.fields[size_t(i)].width();
        owner_.assign(size_t(h_.fileBlocks) + 1, Owner::None);
    }

    uint64_t blockStart(uint16_t n) const { return blockOffset(h_, n); }

    // Bytes at `pos` in block `n`; a password-protected table's block is unscrambled whole
    // (nullopt when the file ends inside it).
    bool readInBlock(uint16_t n, size_t pos, size_t len, void* out) const {
        if (!h_.encrypted) {
            if (!file_->contains(blockStart(n) + pos, len)) return false;
            file_->read(blockStart(n) + pos, len, out);
            return true;
        }
        std::string block(size_t(h_.blockSize()), '\0');
        if (!file_->contains(blockStart(n), block.size())) return false;
        file_->read(blockStart(n), block.size(), block.data());
        crypt::decryptDbBlock(reinterpret_cast<uint8_t*>(block.data()), block.size(), h_.encryptionKey, n);
        std::memcpy(out, block.data() + pos, len);
        return true;
    }

    // The block's 6-byte header, or nullopt when the file ends before it.
    std::optional<std::array<uint8_t, kBlockHeaderSize>> blockHeader(uint16_t n) const {
        std::array<uint8_t, kBlockHeaderSize> b{};
        if (!readInBlock(n, 0, b.size(), b.data())) return std::nullopt;
        return b;
    }

    // Records a block claims, or -1 when its record area size makes no sense.
    int recordsOf(int16_t addDataSize) const {
        if (addDataSize == -int(h_.recordSize)) return 0;
        if (addDataSize < 0 || addDataSize % h_.recordSize != 0) return -1;
        int n = addDataSize / h_.recordSize + 1;
        return n > h_.recordsPerBlock() ? -1 : n;
    }

    void walkChain() {
        uint16_t prev = 0;
        for (uint16_t n = h_.firstBlock; n != 0;) {
            const std::string where = "連鎖のブロック " + std::to_string(n);
            if (n > h_.fileBlocks)
                fatal(where + " がヘッダの数えるブロック " + std::to_string(h_.fileBlocks) + " 個を越えています");
            if (owner_[n] == Owner::Chain) fatal(where + " がもう一度現れます（連鎖が循環しています）");
            owner_[n] = Owner::Chain;
            auto bh = blockHeader(n);
            if (!bh) fatal(where + " がファイルの終わりを越えています");
            if (le16(bh->data() + blk::Previous) != prev)
                problem(where + " の前のブロックが " + std::to_string(prev) + " でなく " +
                        std::to_string(le16(bh->data() + blk::Previous)) + " になっています");
            const int16_t addDataSize = int16_t(le16(bh->data() + blk::LastRecord));
            int records = recordsOf(addDataSize);
            if (records < 0) {
                problem(where + " のレコード領域の大きさ " + std::to_string(addDataSize) + " は正しくありません");
                records = 0;
            } else if (!file_->contains(blockStart(n), kBlockHeaderSize + uint64_t(records) * h_.recordSize)) {
                problem(where + " が途中で切れています: レコードがファイルの終わりを越えています");
                records = 0;
            }
            chain_.push_back({n, records, {}});
            prev = n;
            n = le16(bh->data() + blk::Next);
        }
    }

    // A broken free list ends its walk, not the check: the records are still worth looking at.
    void walkFreeList() {
        for (uint16_t n = h_.firstFreeBlock; n != 0;) {
            const std::string where = "空きブロック " + std::to_string(n);
            if (n > h_.fileBlocks)
                return problem(where + " がヘッダの数えるブロック " + std::to_string(h_.fileBlocks) +
                               " 個を越えています");
            if (owner_[n] == Owner::Chain)
                return problem("ブロック " + std::to_string(n) + " が連鎖と空きブロックの一覧の両方にあります");
            if (owner_[n] == Owner::Free)
                return problem(where + " がもう一度現れます（空きブロックの一覧が循環しています）");
            owner_[n] = Owner::Free;
            auto bh = blockHeader(n);
            if (!bh) return problem(where + " がファイルの終わりを越えています");
            n = le16(bh->data() + blk::Next);
        }
    }

    void checkAccounting() {
        const uint16_t last = chain_.empty() ? 0 : chain_.back().number;
        if (h_.blocksInUse != chain_.size())
            problem("ヘッダでは使用中のブロックが " + std::to_string(h_.blocksInUse) + " 個ですが、連鎖には " +
                    std::to_string(chain_.size()) + " 個あります");
        if (h_.lastBlock != last)
            problem("ヘッダでは最後のブロックが " + std::to_string(h_.lastBlock) + " ですが、連鎖はブロック " +
                    std::to_string(last) + " で終わっています");
        int64_t total = 0;
        for (const auto& b : chain_) total += b.records;
        if (total != h_.recordCount)
            problem("ヘッダのレコード数は " + std::to_string(h_.recordCount) + " ですが、ブロックには " +
                    std::to_string(total) + " 件あります");
        std::string lost;
        int lostCount = 0;
        for (size_t n = 1; n < owner_.size(); ++n) {
            if (owner_[n] != Owner::None) continue;
            if (++lostCount <= 10) lost += (lost.empty() ? "" : ", ") + std::to_string(n);
        }
        if (lostCount)
            problem("連鎖にも空きブロックの一覧にもないブロックが " + std::to_string(lostCount) +
                    " 個あります: " + lost + (lostCount > 10 ? ", ..." : ""));
        checkFileSize();
    }

    void checkFileSize() {
        const uint64_t expected = h_.headerSize + uint64_t(h_.fileBlocks) * uint64_t(h_.blockSize());
        const uint64_t size = file_->size();
        if (size >= expected || h_.fileBlocks == 0) return;
        // A final block cut short is tolerated: the records it holds are checked to be present.
        if (size <= expected - uint64_t(h_.blockSize()))
            problem("ファイルがブロック " + std::to_string(h_.fileBlocks) + " 個の大きさより " +
                    std::to_string(expected - size) + " バイト短くなっています");
    }

    std::string fieldWhere(int64_t record, const Field& f) const {
        return "レコード " + std::to_string(record + 1) + "、フィールド「" + codec_->toUtf8Lossy(f.name) + "」";
    }

    void checkRecords() {
        const bool keyed = h_.isKeyed();
        const std::optional<Collation> collation = Collation::forHeader(h_);
        const bool orderKnown = collation || !hasAlphaKey();
        if (keyed && !orderKnown)
            notes.push_back(name_ + ": キーの順序は検査していません: 文字のキーは照合順序「" + h_.sortOrderName +
                            "」で並んでおり、この検査はその順序を知りません");
        const std::vector<Field> keyFields(h_.schema.fields.begin(),
                                           h_.schema.fields.begin() + h_.schema.keyFieldCount);
        std::string record(h_.recordSize, '\0'), prevKey;
        int64_t index = 0, untold = 0;
        prepareRules(collation);
        for (auto& b : chain_) {
            for (int r = 0; r < b.records; ++r, ++index) {
                if (!readInBlock(b.number, kBlockHeaderSize + size_t(r) * h_.recordSize, record.size(), record.data()))
                    fatal("ブロック " + std::to_string(b.number) + " がファイルの終わりで切れています");
                checkValues(index, reinterpret_cast<const uint8_t*>(record.data()));
                checkRules(index, record);
                if (!keyed) continue;
                std::string key = record.substr(0, size_t(keyWidth_));
                if (r == 0) b.firstKey = key;
                Collation::Result order;
                if (index > 0 && orderKnown)
                    order = collation ? collation->compareKeys(keyFields, prevKey, key)
                                      : Collation::bytes().compareKeys(keyFields, prevKey, key);
                if (order.unknown) ++untold;
                if (index > 0 && key == prevKey)
                    repeated("重複したキー",
                             "レコード " + std::to_string(index + 1) + " のキーが前のレコードと同じです");
                else if (index > 0 && orderKnown && !order.unknown && order.order > 0)
                    repeated("順序の違うキー", "レコード " + std::to_string(index + 1) + " (ブロック " +
                                                   std::to_string(b.number) + ") のキーが前のレコードより前に来ます");
                prevKey = std::move(key);
            }
        }
        if (untold > 0)
            notes.push_back(name_ + ": 隣り合うレコード " + std::to_string(untold) +
                            " 組のキーの順序は検査していません: 照合順序「" + h_.sortOrderName +
                            "」での順序がわからない文字で違っています");
    }

    bool hasAlphaKey() const {
        for (int i = 0; i < h_.schema.keyFieldCount; ++i)
            if (h_.schema.fields[size_t(i)].type == FieldType::Alpha) return true;
        return false;
    }

    void checkValues(int64_t record, const uint8_t* p) {
        for (size_t i = 0; i < h_.schema.fields.size(); ++i) {
            const Field& f = h_.schema.fields[i];
            const uint8_t* at = p + offsets_[i];
            if (isBlobType(f.type)) {
                checkBlob(record, f, at);
                continue;
            }
            try {
                decodeField(f, at, *codec_);
            } catch (const Error& e) {
                repeated("正しくない値", fieldWhere(record, f) + ": " + e.what());
            }
        }
    }

    // --- the .VAL

    // Reads the rules; the parts this version cannot check are left out, each with a note.
    void prepareRules(const std::optional<Collation>& collation) {
        const auto val = findCompanion(db_, ".VAL");
        if (!val) return;
        const std::string file = val->filename().string();
        ValidityRules rules;
        try {
            rules = readValidity(*val, h_);
        } catch (const Error& e) {
            problem(std::string("入力規則のファイルを読めません: ") + e.what());
            return;
        }
        rules.integrity = {};  // checkIntegrity follows it, on both sides of each rule
        std::vector<FieldRule> checked;
        for (auto r : rules.fields) {
            const Field& f = h_.schema.fields[size_t(r.field)];
            const std::string where = name_ + ": " + file + " のフィールド「" + codec_->toUtf8Lossy(f.name) + "」の";
            if (!r.picture.empty() && !hasTypedPicture(f.type)) {
                notes.push_back(where + "書式の規則は検査していません（" + fieldTypeName(f.type) + " のフィールド）");
                r.picture.clear();
            }
            if (!r.picture.empty()) {
                try {
                    fitsPicture(U"", toCodePoints(codec_->toUtf8(r.picture)));
                } catch (const Error& e) {
                    notes.push_back(where + "書式の規則は検査していません: " + e.what());
                    r.picture.clear();
                }
            }
            if (!r.lookupTable.empty() && !lookupTablePath(db_, r.lookupTable)) {
                notes.push_back(where + "参照表の規則は検査していません: 参照表「" + r.lookupTable +
                                "」がフォルダにありません");
                r.lookupTable.clear();
            }
            checked.push_back(std::move(r));
        }
        rules.fields = std::move(checked);
        collation_ = std::make_unique<Collation>(collation.value_or(Collation::bytes()));
        rules_ =
            std::make_unique<ValidityCheck>(std::move(rules), db_, h_.schema, offsets_, *codec_, *collation_, context_);
    }

    void checkRules(int64_t record, const std::string& raw) {
        if (!rules_) return;
        std::vector<RuleBreach> broken;
        try {
            broken = rules_->breaches(raw);
        } catch (const Error& e) {
            problem(std::string("入力規則を検査できません: ") + e.what());
            rules_.reset();
            return;
        }
        const std::string file = rules_->rules().file.filename().string();
        for (const auto& b : broken) {
            const Field& f = h_.schema.fields[size_t(b.field)];
            const std::string kind = "フィールド「" + codec_->toUtf8Lossy(f.name) + "」の" + b.rule + "の規則";
            if (b.undecided) {
                if (++undecidedCounts_[kind] == 1)
                    notes.push_back(name_ + ": " + fieldWhere(record, f) + ": " + b.why + "（" + file +
                                    "）。この規則は検査していません");
                continue;
            }
            if (++breachCounts_[kind] <= kLinesPerKind)
                breaches.push_back(name_ + ": " + fieldWhere(record, f) + ": " + b.why + "（" + file +
                                   " の規則に合わないレコードです。ファイルの損傷ではありません）");
        }
    }

    void checkBlob(int64_t record, const Field& f, const uint8_t* p) {
        BlobLeader leader = decodeBlobLeader(f, p);
        if (leader.isNull()) return;
        std::string bytes;
        if (leader.isInline()) {
            bytes = std::string(leader.inlineBytes.substr(0, leader.length));
        } else {
            const BlobFile* mb = blobFile();
            if (!mb) return;
            try {
                bytes = mb->read(leader, codec_->toUtf8Lossy(f.name));
            } catch (const Error& e) {
                repeated("正しくない値の位置", fieldWhere(record, f) + ": " + e.what());
                return;
            }
            auto [it, fresh] = blobOwners_.emplace(std::make_pair(leader.offset, leader.index), record);
            if (!fresh)
                repeated("共有された値", fieldWhere(record, f) + ": その値 (位置 " + std::to_string(leader.offset) +
                                             " 番号 " + std::to_string(leader.index) + ") をレコード " +
                                             std::to_string(it->second + 1) + " も使っています");
        }
        if (f.type != FieldType::Memo) return;
        try {
            codec_->toUtf8(bytes);
        } catch (const Error& e) {
            repeated("正しくない値", fieldWhere(record, f) + ": メモの文字列: " + e.what());
        }
    }

    const BlobFile* blobFile() {
        if (mbTried_) return mb_.get();
        mbTried_ = true;
        auto path = findCompanion(db_, ".MB");
        if (!path) {
            auto expected = db_;
            expected.replace_extension(".MB");
            problem("値のファイル " + expected.filename().string() + " がありません。メモ・バイナリの値を読めません");
            return nullptr;
        }
        try {
            mb_ = std::make_unique<BlobFile>(*path, h_.encryptionKey);
        } catch (const Error& e) {
            problem(e.what());
        }
        return mb_.get();
    }

    // --- the .PX

    void checkIndex() {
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

    void checkIndexFields() {
        const auto& key = pxh_.schema.fields;
        bool same = int(key.size()) == h_.schema.keyFieldCount;
        for (size_t i = 0; same && i < key.size(); ++i)
            same = key[i].type == h_.schema.fields[i].type && key[i].sizeByte == h_.schema.fields[i].sizeByte;
        if (!same)
            fatal("主索引: フィールドがテーブルのキーのフィールド " + std::to_string(h_.schema.keyFieldCount) +
                  " 個と違います");
    }

    // The entries of index block `n`; each block is read once, so a loop in the tree ends here.
    std::vector<IndexEntry> readIndexBlock(uint16_t n) {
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

    // Walks the subtree of index block `n` on `level` (1: entries point at data blocks), adding
    // its level-1 entries to `leaves`; returns the records it counts.
    uint64_t walkIndexBlock(uint16_t n, int level, std::vector<IndexEntry>& leaves) {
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

    void compareLeaves(const std::vector<IndexEntry>& leaves) {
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
                                                 " を指していますが、連鎖のその位置はブロック " +
                                                 std::to_string(b.number) + " です");
            else if (e.count != uint32_t(b.records))
                repeated("索引の項目の誤り", where + " はレコードを " + std::to_string(e.count) +
                                                 " 件としていますが、ブロック " + std::to_string(b.number) + " には " +
                                                 std::to_string(b.records) + " 件あります");
            else if (b.records > 0 && e.key != b.firstKey)
                repeated("索引の項目の誤り",
                         where + " がブロック " + std::to_string(b.number) + " の最初のキーになっていません");
        }
    }

    void checkSecondaryIndexes() {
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

    // The .Y leads to each block of the entry table in chain order, with its count and first entry.
    void checkEntryIndex(const SecondaryIndex& idx, const std::vector<std::string>& stored) {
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

    void checkSecondaryIndex(const Table& table, const SecondaryIndex& idx) {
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

    // Records whose foreign key names no parent, and keys of child records this table lacks.
    void checkIntegrity() {
        const auto val = findCompanion(db_, ".VAL");
        if (!val) return;
        const Table table(db_, Table::Options{codePage_}, context_);
        ValidityRules rules;
        try {
            rules = readValidity(*val, table.header());
            if (rules.integrity.empty()) return;
            if (auto why = unenforceableIntegrity(rules.integrity, table.header(), db_, val->filename().string(),
                                                  context_);
                !why.empty()) {
                notes.push_back(name_ + ": 参照整合性は検査していません: " + why);
                return;
            }
        } catch (const Error& e) {
            notes.push_back(name_ + ": 入力規則を読めないため、参照整合性は検査していません: " + e.what());
            return;
        }
        const IntegrityCheck check(rules.integrity, db_, table.schema(), table.offsets(), table.codec(),
                                   val->filename().string(), table.context());
        const std::string file = val->filename().string();
        check.findOrphans(table, [&](const std::string& what) {
            if (++breachCounts_["参照整合性の規則"] <= kLinesPerKind)
                breaches.push_back(name_ + ": " + what + "（" + file +
                                   " の規則に合わないデータです。ファイルの損傷ではありません）");
        });
    }

    std::filesystem::path db_;
    std::string name_;
    std::unique_ptr<File> file_;
    TableHeader h_;
    int codePage_ = 0;  // non-zero: the user's reading of the text, over the stored one
    const EngineContext& context_;
    std::unique_ptr<text::Codec> codec_;
    std::vector<int> offsets_;
    int keyWidth_ = 0;
    std::vector<Owner> owner_;
    std::vector<ChainBlock> chain_;
    std::map<std::string, int> counts_;

    std::unique_ptr<Collation> collation_;
    std::unique_ptr<ValidityCheck> rules_;  // null: no .VAL, or one that cannot be read
    std::map<std::string, int> breachCounts_, undecidedCounts_;

    bool mbTried_ = false;
    std::unique_ptr<BlobFile> mb_;
    std::map<std::pair<uint32_t, uint8_t>, int64_t> blobOwners_;

    std::unique_ptr<File> px_;
    TableHeader pxh_;
    std::vector<bool> pxSeen_;
    uint64_t totalEntries_ = 0;
};

}  // namespace

CheckReport checkTableReport(const std::filesystem::path& db, int codePage, const EngineContext& context) {
    Checker c(db, codePage, context);
    c.run();
    return {std::move(c.problems), std::move(c.breaches), std::move(c.notes)};
}

std::vector<std::string> checkTable(const std::filesystem::path& db, std::vector<std::string>* notes, int codePage) {
    CheckReport report = checkTableReport(db, codePage, defaultContext());
    if (notes) notes->insert(notes->end(), report.notes.begin(), report.notes.end());
    report.problems.insert(report.problems.end(), report.breaches.begin(), report.breaches.end());
    return std::move(report.problems);
}

}  // namespace pdx
