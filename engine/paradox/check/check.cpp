// Checking a table (check.h): the .DB itself, its header, block chain, records and blobs;
// the indexes and the rules are checked in check_indexes.cpp and check_rules.cpp.
#include "engine/paradox/check/check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "engine/error.h"
#include "engine/paradox/check/checker.h"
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
#include "engine/paradox/table/text_code_page.h"
#include "engine/text/ascii.h"
#include "engine/text/codepage.h"

namespace pdx::checking {

void Checker::run() {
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
    // Text that does not decode may be in another code page than the header names.
    if (undecodedText_ && codePage_ == 0)
        if (auto found = codePageThatReads(db_, context_)) notes.push_back(codePageHint(name_, h_.textCodePage(), *found));
}

void Checker::flushCounts() {
    for (const auto& [kind, n] : counts_)
        if (n > kLinesPerKind) problem("…ほかに" + kind + "が " + std::to_string(n - kLinesPerKind) + " 件あります");
    for (const auto& [kind, n] : breachCounts_)
        if (n > kLinesPerKind)
            breaches.push_back(name_ + ": …ほかに" + kind + "に合わないレコードが " +
                               std::to_string(n - kLinesPerKind) + " 件あります");
    for (const auto& [kind, n] : undecidedCounts_)
        if (n > 1)
            notes.push_back(name_ + ": …ほかに" + kind + "を決められないレコードが " + std::to_string(n - 1) +
                            " 件あります");
}

void Checker::checkJournal() {
    std::error_code ec;
    if (std::filesystem::exists(journalPathFor(db_), ec))
        problem("中断された変更のジャーナルがテーブルの横にあります。テーブルを開くと元に戻されます");
}

void Checker::readHeader() {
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

bool Checker::readInBlock(uint16_t n, size_t pos, size_t len, void* out) const {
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

std::optional<std::array<uint8_t, kBlockHeaderSize>> Checker::blockHeader(uint16_t n) const {
    std::array<uint8_t, kBlockHeaderSize> b{};
    if (!readInBlock(n, 0, b.size(), b.data())) return std::nullopt;
    return b;
}

int Checker::recordsOf(int16_t addDataSize) const {
    if (addDataSize == -int(h_.recordSize)) return 0;
    if (addDataSize < 0 || addDataSize % h_.recordSize != 0) return -1;
    int n = addDataSize / h_.recordSize + 1;
    return n > h_.recordsPerBlock() ? -1 : n;
}

void Checker::walkChain() {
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

void Checker::walkFreeList() {
    for (uint16_t n = h_.firstFreeBlock; n != 0;) {
        const std::string where = "空きブロック " + std::to_string(n);
        if (n > h_.fileBlocks)
            return problem(where + " がヘッダの数えるブロック " + std::to_string(h_.fileBlocks) + " 個を越えています");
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

void Checker::checkAccounting() {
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
        problem("連鎖にも空きブロックの一覧にもないブロックが " + std::to_string(lostCount) + " 個あります: " + lost +
                (lostCount > 10 ? ", ..." : ""));
    checkFileSize();
}

void Checker::checkFileSize() {
    const uint64_t expected = h_.headerSize + uint64_t(h_.fileBlocks) * uint64_t(h_.blockSize());
    const uint64_t size = file_->size();
    if (size >= expected || h_.fileBlocks == 0) return;
    // A final block cut short is tolerated: the records it holds are checked to be present.
    if (size <= expected - uint64_t(h_.blockSize()))
        problem("ファイルがブロック " + std::to_string(h_.fileBlocks) + " 個の大きさより " +
                std::to_string(expected - size) + " バイト短くなっています");
}

std::string Checker::fieldWhere(int64_t record, const Field& f) const {
    return "レコード " + std::to_string(record + 1) + "、フィールド「" + codec_->toUtf8Lossy(f.name) + "」";
}

void Checker::checkRecords() {
    const bool keyed = h_.isKeyed();
    const std::optional<Collation> collation = Collation::forHeader(h_);
    const bool orderKnown = collation || !hasAlphaKey();
    if (keyed && !orderKnown)
        notes.push_back(name_ + ": キーの順序は検査していません: 文字のキーは照合順序「" + h_.sortOrderName +
                        "」で並んでおり、この検査はその順序を知りません");
    const std::vector<Field> keyFields(h_.schema.fields.begin(), h_.schema.fields.begin() + h_.schema.keyFieldCount);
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
                repeated("重複したキー", "レコード " + std::to_string(index + 1) + " のキーが前のレコードと同じです");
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

bool Checker::hasAlphaKey() const {
    for (int i = 0; i < h_.schema.keyFieldCount; ++i)
        if (h_.schema.fields[size_t(i)].type == FieldType::Alpha) return true;
    return false;
}

void Checker::checkValues(int64_t record, const uint8_t* p) {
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
            undecodedText_ |= f.type == FieldType::Alpha;
        }
    }
}

void Checker::checkBlob(int64_t record, const Field& f, const uint8_t* p) {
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
        undecodedText_ = true;
    }
}

const BlobFile* Checker::blobFile() {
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

}  // namespace pdx::checking

namespace pdx {

using checking::Checker;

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
