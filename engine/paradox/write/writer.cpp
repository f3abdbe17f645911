// TableWriter's loading and its changes: the committed state read whole (header, chain, free
// list, the files opened in one transaction) and the insert, update, remove and apply that
// the other writer files carry out.
#include "engine/paradox/write/writer.h"

#include <algorithm>

#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/format/crypt.h"
#include "engine/paradox/format/folder_listing.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/journal/spill.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/rules/validity.h"
#include "engine/paradox/table/collation.h"
#include "engine/paradox/table/primary_index.h"
#include "engine/paradox/table/secondary_index.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/blob_store.h"
#include "engine/paradox/write/read_only.h"
#include "engine/paradox/write/writer_guard.h"
#include "engine/text/codepage.h"

namespace pdx {

TableWriter::TableWriter(const std::filesystem::path& db, const EngineContext& context) : path_(db), context_(context) {
    load();
}

TableWriter::~TableWriter() = default;

void TableWriter::load(bool useIndex) {
    if (!lock_) {
        lock_ = std::make_unique<TableLock>(path_, context_);
        // A table that cannot be opened for writing is refused below with the reason.
        if (lock_->writable()) lock_->lockReserved();
    }
    // The state before goes only once the new one is whole; its files close after the new
    // ones are open.
    std::unique_ptr<State> loaded = loadState(useIndex);
    state_.swap(loaded);
}

// The committed state: header, chain and free list, and the files opened. The chain of a keyed
// table comes from its .PX when that agrees with the table; otherwise it is walked.
std::unique_ptr<TableWriter::State> TableWriter::loadState(bool useIndex) {
    Table table(path_, context_);
    // What follows reads the table's files only, under its lock: one listing of the folder serves it.
    const FolderListing::Scope listing(tableFolder(path_));
    if (auto why = readOnlyReason(path_, table.header()); !why.empty())
        throw ReadOnlyError(path_.string() + " は変更できません: " + why);
    auto loaded = std::make_unique<State>();
    State& s = *loaded;
    s.header = table.header();
    s.committed = s.header;
    s.schema = table.schema();
    s.offsets = table.offsets();
    for (int i = 0; i < s.schema.keyFieldCount; ++i) s.keyWidth += s.schema.fields[size_t(i)].width();
    s.keyFields.assign(s.schema.fields.begin(), s.schema.fields.begin() + s.schema.keyFieldCount);
    s.collation = std::make_unique<Collation>(Collation::forHeader(s.header).value_or(Collation::bytes()));
    s.codec = std::make_unique<text::Codec>(table.codePage());
    if (auto files = validityFilesOf(path_); !files.empty())
        s.validity = std::make_unique<ValidityCheck>(readValidity(files[0], table.header()), path_, s.schema, s.offsets,
                                                     *s.codec, *s.collation, context_);

    s.tx = std::make_unique<Transaction>(path_, context_);
    s.tx->useLock(lock_.get());
    s.tx->checkBeforeWriting([this] {
        if (state_->validity) state_->validity->recheck();
    });
    s.db = s.tx->addFile(path_);
    // A protected table's blocks go in and out scrambled; its header stays plain.
    if (s.header.encrypted)
        s.tx->scramble(s.db, crypt::FileScrambling::forTable(s.header.encryptionKey, s.header.headerSize,
                                                             uint32_t(s.header.blockSize())));
    if (s.header.isKeyed()) {
        if (auto px = findCompanion(path_, ".PX")) {
            s.px = s.tx->addFile(*px);
            if (!(useIndex && !indexDistrusted_ && openIndex(s))) {
                TableHeader pxh = readTableHeader(File(*px));
                s.pxHeader = pxh.bytes;
            }
        } else {
            auto px2 = path_;
            s.px = s.tx->addFile(px2.replace_extension(".PX"), true);
            s.pxHeader = newPrimaryIndexHeader(s.header);
        }
    }
    // An unkeyed table's new records go to its last block; its other blocks are walked to only
    // when a change needs them.
    if (!s.header.isKeyed() && s.header.recordCount > 0) {
        s.partial = true;
        s.outside = s.header.blocksInUse;
    }
    if (!s.partial && s.chain.empty() && s.header.recordCount > 0) {
        const auto& dir = table.blocks();
        for (size_t i = 0; i < dir.size(); ++i)
            s.chain.push_back({dir[i].number, dir[i].records, std::string(table.firstKey(i))});
    }
    if (auto mb = findCompanion(path_, ".MB")) addBlobFile(s, *mb, false);
    for (auto& idx : findSecondaryIndexes(path_, s.header)) {
        Kept k;
        k.x = s.tx->addFile(idx.entriesPath);
        k.yHeader = secondaryIndexHeader(idx);
        k.y = idx.indexPath.empty() ? s.tx->addFile(indexPathFor(idx.entriesPath), true) : s.tx->addFile(idx.indexPath);
        k.index = std::move(idx);
        s.secondary.push_back(std::move(k));
    }
    s.free = freeList(s);
    forgetTouched(s);
    return loaded;
}

// The free list of the state `s` loads, head first, once it and the chain are found to name
// each block of the file at most once.
std::vector<uint16_t> TableWriter::freeList(const State& s) const {
    std::vector<uint16_t> free;
    std::vector<bool> seen(size_t(s.header.fileBlocks) + 1, false);
    for (const auto& c : s.chain) {
        if (c.number == 0 || c.number > s.header.fileBlocks || seen[c.number])
            throw FormatError(path_.string() + ": ブロック " + std::to_string(c.number) +
                              " が範囲の外にあるか、連鎖に 2 度現れます");
        seen[c.number] = true;
    }
    for (uint16_t n = s.header.firstFreeBlock; n != 0;) {
        if (n > s.header.fileBlocks || seen[n])
            throw FormatError(path_.string() + ": 空きブロックの一覧がブロック " + std::to_string(n) +
                              " で壊れています");
        seen[n] = true;
        free.push_back(n);
        n = le16(reinterpret_cast<const uint8_t*>(s.tx->read(s.db, blockOffset(s.header, n) + blk::Next, 2).data()));
    }
    return free;
}

// --- operations -----------------------------------------------------------------

int64_t TableWriter::insert(const std::vector<Value>& values) {
    return guarded([&] {
        std::vector<Value> v = values;
        if (state_->validity) state_->validity->fillDefaults(v);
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
            if (!state_->header.isKeyed() || keyOf(raw) == keyOf(old)) {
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
            if (state_->validity) state_->validity->checkRemoval(old);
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
                    if (state_->validity) state_->validity->checkRemoval(old);
                    releaseBlobs(old, nullptr);
                    removeAt(pos);
                    continue;
                }
                std::string raw = replacement(old, update->values, update->keep);
                if (!state_->header.isKeyed() || keyOf(raw) == keyOf(old)) {
                    overwrite(pos, raw);
                } else {
                    removeAt(pos);
                    moved.push_back(raw);
                }
            }
            for (const auto& raw : moved) insertRaw(raw);
            for (const auto& values : changes.inserts) {
                std::vector<Value> v = values;
                if (state_->validity) state_->validity->fillDefaults(v);
                assignAutoIncrement(v);
                insertRaw(checked(encodeRecord(v, nullptr)));
            }
            writeHeader();
        },
        !changes.deletes.empty() || !changes.updates.empty());
}

}  // namespace pdx
