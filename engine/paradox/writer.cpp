// TableWriter's loading and its changes: the committed state read whole (header, chain, free
// list, the files opened in one transaction) and the insert, update, remove and apply that
// the other writer files carry out.
#include "writer.h"

#include <algorithm>

#include "blob_store.h"
#include "bytes.h"
#include "codec.h"
#include "collation.h"
#include "companions.h"
#include "crypt.h"
#include "engine/text/codepage.h"
#include "lock.h"
#include "primary_index.h"
#include "read_only.h"
#include "secondary_index.h"
#include "spill.h"
#include "table.h"
#include "transaction.h"
#include "validity.h"
#include "writer_guard.h"

namespace pdx {

TableWriter::TableWriter(const std::filesystem::path& db) : path_(db) {
    load();
}

TableWriter::~TableWriter() = default;

// Reads the committed state: header, chain and free list, and opens the files. The chain of a
// keyed table comes from its .PX when that agrees with the table; otherwise it is walked.
void TableWriter::load(bool useIndex) {
    if (!lock_) {
        lock_ = std::make_unique<TableLock>(path_);
        // A table that cannot be opened for writing is refused below with the reason.
        if (lock_->writable()) lock_->lockReserved();
    }
    Table table(path_);
    if (auto why = readOnlyReason(path_, table.header()); !why.empty())
        throw ReadOnlyError(path_.string() + " は変更できません: " + why);
    header_ = table.header();
    schema_ = table.schema();
    offsets_ = table.offsets();
    keyWidth_ = 0;
    for (int i = 0; i < schema_.keyFieldCount; ++i) keyWidth_ += schema_.fields[size_t(i)].width();
    keyFields_.assign(schema_.fields.begin(), schema_.fields.begin() + schema_.keyFieldCount);
    collation_ = std::make_unique<Collation>(Collation::forHeader(header_).value_or(Collation::bytes()));
    codec_ = std::make_unique<text::Codec>(table.codePage());
    validity_.reset();
    if (auto files = validityFiles(path_); !files.empty())
        validity_ = std::make_unique<ValidityCheck>(readValidity(files[0], table.header()), path_, schema_, offsets_,
                                                    *codec_, *collation_);

    blobs_.reset();
    tx_ = std::make_unique<Transaction>(path_);
    tx_->useLock(lock_.get());
    tx_->checkBeforeWriting([this] {
        if (validity_) validity_->recheck();
    });
    db_ = tx_->addFile(path_);
    // A protected table's blocks go in and out scrambled; its header stays plain.
    if (header_.encrypted)
        tx_->scramble(db_, crypt::FileScrambling::forTable(header_.encryptionKey, header_.headerSize,
                                                           uint32_t(header_.blockSize())));
    px_ = mb_ = -1;
    chain_.clear();
    promised_.clear();
    pxLeaves_.clear();
    pxNodes_.clear();
    canPatch_ = false;
    countsChangedAfter(0);
    if (header_.isKeyed()) {
        if (auto px = findCompanion(path_, ".PX")) {
            px_ = tx_->addFile(*px);
            if (!(useIndex && !indexDistrusted_ && loadChainFromIndex())) {
                TableHeader pxh = readTableHeader(File(*px));
                pxHeader_ = pxh.bytes;
            }
        } else {
            auto px2 = path_;
            px_ = tx_->addFile(px2.replace_extension(".PX"), true);
            pxHeader_ = newPrimaryIndexHeader(header_);
        }
    }
    if (chain_.empty() && header_.recordCount > 0) {
        const auto& dir = table.blocks();
        for (size_t i = 0; i < dir.size(); ++i)
            chain_.push_back({dir[i].number, dir[i].records, std::string(table.firstKey(i))});
    }
    if (auto mb = findCompanion(path_, ".MB")) addBlobFile(*mb, false);
    secondary_.clear();
    for (auto& idx : findSecondaryIndexes(path_, header_)) {
        Kept k;
        k.x = tx_->addFile(idx.entriesPath);
        k.yHeader = secondaryIndexHeader(idx);
        k.y = idx.indexPath.empty() ? tx_->addFile(indexPathFor(idx.entriesPath), true) : tx_->addFile(idx.indexPath);
        k.index = std::move(idx);
        secondary_.push_back(std::move(k));
    }

    free_.clear();
    std::vector<bool> seen(size_t(header_.fileBlocks) + 1, false);
    for (const auto& c : chain_) {
        if (c.number == 0 || c.number > header_.fileBlocks || seen[c.number])
            throw FormatError(path_.string() + ": ブロック " + std::to_string(c.number) +
                              " が範囲の外にあるか、連鎖に 2 度現れます");
        seen[c.number] = true;
    }
    for (uint16_t n = header_.firstFreeBlock; n != 0;) {
        if (n > header_.fileBlocks || seen[n])
            throw FormatError(path_.string() + ": 空きブロックの一覧がブロック " + std::to_string(n) +
                              " で壊れています");
        seen[n] = true;
        free_.push_back(n);
        n = le16(reinterpret_cast<const uint8_t*>(tx_->read(db_, offsetOf(n) + blk::Next, 2).data()));
    }
    changed_ = false;
    forgetTouched();
    stagedBase_ = -1;
    staged_.clear();
    removals_.clear();
    waiting_.reset();
}

// --- operations -----------------------------------------------------------------

int64_t TableWriter::insert(const std::vector<Value>& values) {
    return guarded([&] {
        std::vector<Value> v = values;
        if (validity_) validity_->fillDefaults(v);
        assignAutoIncrement(v);
        return insertRaw(checked(encodeRecord(v, nullptr)));
    });
}

int64_t TableWriter::update(int64_t index, const std::vector<Value>& values, const std::vector<bool>& keep) {
    return guarded(
        [&] {
            Position pos = locate(index);
            std::string old = rawRecord(index);
            std::string raw = replacement(old, values, keep);
            if (!header_.isKeyed() || keyOf(raw) == keyOf(old)) {
                overwrite(pos, raw);
                writeHeader();
                return index;
            }
            removeAt(pos);
            return insertRaw(raw);
        },
        true);
}

void TableWriter::remove(int64_t index) {
    guarded(
        [&] {
            Position pos = locate(index);
            std::string old = rawRecord(index);
            if (validity_) validity_->checkRemoval(old);
            releaseBlobs(old, nullptr);
            removeAt(pos);
        },
        true);
}

// From the highest index down, so that each change leaves the lower indexes where they were;
// records whose key changed, and new ones, go in last.
void TableWriter::apply(const ChangeSet& changes) {
    guarded(
        [&] {
            std::vector<std::pair<int64_t, const Update*>> work;
            for (int64_t d : changes.deletes) work.push_back({d, nullptr});
            for (const auto& u : changes.updates) work.push_back({u.index, &u});
            std::sort(work.begin(), work.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            for (size_t i = 1; i < work.size(); ++i)
                if (work[i].first == work[i - 1].first)
                    throw ValueError(path_.string() + ": レコード " + std::to_string(work[i].first) +
                                     " が 1 つの文で 2 回変更されています");
            std::vector<std::string> moved;
            for (const auto& [index, update] : work) {
                Position pos = locate(index);
                std::string old = rawRecord(index);
                if (!update) {
                    if (validity_) validity_->checkRemoval(old);
                    releaseBlobs(old, nullptr);
                    removeAt(pos);
                    continue;
                }
                std::string raw = replacement(old, update->values, update->keep);
                if (!header_.isKeyed() || keyOf(raw) == keyOf(old)) {
                    overwrite(pos, raw);
                } else {
                    removeAt(pos);
                    moved.push_back(raw);
                }
            }
            for (const auto& raw : moved) insertRaw(raw);
            for (const auto& values : changes.inserts) {
                std::vector<Value> v = values;
                if (validity_) validity_->fillDefaults(v);
                assignAutoIncrement(v);
                insertRaw(checked(encodeRecord(v, nullptr)));
            }
            writeHeader();
        },
        !changes.deletes.empty() || !changes.updates.empty());
}

}  // namespace pdx
