// TableWriter's staging and commit: a statement's changes staged one at a time and finished
// together, the commit that writes the counters and the indexes with the table, and the
// rollback that forgets the changes (or lets the table go when a failed commit left its
// journal).
#include <algorithm>
#include <ctime>

#include "engine/paradox/format/bytes.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/journal/spill.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/rules/validity.h"
#include "engine/paradox/write/writer.h"
#include "engine/paradox/write/writer_guard.h"

namespace pdx {

void TableWriter::beginStaging() {
    if (state_->stagedBase >= 0) return;
    state_->stagedBase = recordCount();
    state_->staged.assign(size_t(state_->stagedBase), false);
    state_->removals.assign(size_t(state_->stagedBase), false);
    // Staged records take half as much memory as the changed pages.
    state_->waiting = std::make_unique<Spool>(path_.parent_path(), size_t(context_.memoryBudget / 2), context_);
}

void TableWriter::markStaged(int64_t index) {
    beginStaging();
    if (index < 0 || index >= state_->stagedBase)
        throw ValueError(path_.string() + ": レコード " + std::to_string(index) + " はありません");
    if (state_->staged[size_t(index)])
        throw ValueError(path_.string() + ": レコード " + std::to_string(index) +
                         " が 1 つの文で 2 回変更されています");
    state_->staged[size_t(index)] = true;
    state_->changed = true;
}

// Kept with the lowest and highest so far: finishing a statement that removes a few records
// looks at the indexes between them only.
void TableWriter::markRemoval(int64_t index) {
    state_->removals[size_t(index)] = true;
    if (state_->lastRemoval < 0 || index < state_->firstRemoval) state_->firstRemoval = index;
    state_->lastRemoval = std::max(state_->lastRemoval, index);
}

void TableWriter::stageUpdate(int64_t index, const std::vector<Value>& values, const std::vector<bool>& keep) {
    guarded(
        [&] {
            markStaged(index);
            // No record has moved yet: the index is still the record's own.
            Position pos = locate(index);
            std::string old = rawRecord(index);
            std::string raw = replacement(old, values, keep);
            if (!state_->header.isKeyed() || keyOf(raw) == keyOf(old)) {
                overwrite(pos, raw);
                return;
            }
            markRemoval(index);
            state_->waiting->push(raw);
        },
        true);
}

void TableWriter::stageDelete(int64_t index) {
    guarded(
        [&] {
            markStaged(index);
            const std::string old = rawRecord(index);
            if (state_->validity) state_->validity->checkRemoval(old);
            releaseBlobs(old, nullptr);
            markRemoval(index);
        },
        true);
}

void TableWriter::stageInsert(std::vector<Value> values) {
    guarded([&] {
        beginStaging();
        state_->changed = true;
        // Taken by value: a large blob in it is not copied once more.
        if (state_->validity) state_->validity->fillDefaults(values);
        assignAutoIncrement(values);
        std::string raw = checked(encodeRecord(values, nullptr));
        // At the end of an unkeyed table a new record moves no other.
        if (state_->header.isKeyed())
            state_->waiting->push(raw);
        else
            insertRaw(raw);
    });
}

// Removals from the highest index down, so that each leaves the lower indexes where they
// were; then the waiting records go in.
void TableWriter::finishStaged() {
    if (state_->stagedBase < 0) return;
    guarded(
        [&] {
            for (int64_t i = state_->lastRemoval; i >= 0 && i >= state_->firstRemoval; --i)
                if (state_->removals[size_t(i)]) removeAt(locate(i));
            state_->waiting->forEach([&](std::string_view raw) { insertRaw(std::string(raw)); });
            writeHeader();
        },
        true);
    state_->stagedBase = -1;
    state_->staged.clear();
    state_->removals.clear();
    state_->firstRemoval = state_->lastRemoval = -1;
    state_->waiting.reset();
}

bool TableWriter::pending() const {
    return state_->changed || state_->tx->pending();
}

void TableWriter::commit() {
    Transaction* tx = prepareCommit();
    if (!tx) return;
    try {
        guarded([&] { tx->commit(); });
    } catch (...) {
        // The commit's own failure says that nothing was written.
        discarded_ = false;
        throw;
    }
    committed();
}

Transaction* TableWriter::prepareCommit() {
    if (discarded_) {
        // Once said, the writer starts afresh from the files as they are.
        discarded_ = false;
        throw Error(
            path_.string() +
            ": 変更の途中で失敗したため、確定していなかった変更はすべて取り消されました。書き込まれたものはありません");
    }
    try {
        finishStaged();
        if (!pending()) return nullptr;
        guarded([&] {
            std::vector<uint8_t>& b = state_->header.bytes;
            // Change counters tell other readers that the table and its index moved on together.
            b[hdr::ChangeCount1] = uint8_t(std::max(2, (b[hdr::ChangeCount1] + 1) & 0xFF));
            b[hdr::ChangeCount2] = uint8_t(b[hdr::ChangeCount2] + 1);
            if (state_->header.hasExtension()) putLe32(&b[hdr::UpdateTime], uint32_t(std::time(nullptr)));
            state_->tx->write(state_->db, 0, b.data(),
                              state_->header.hasExtension() ? hdr::ExtensionEnd : hdr::FixedEnd);
            writeHeader();
            if (state_->px >= 0) {
                state_->pxHeader[hdr::IndexCounter] = 0;
                state_->pxHeader[hdr::IndexCounter + 1] = b[hdr::ChangeCount1];
                rebuildIndex();
            }
            updateSecondaryIndexes();
        });
    } catch (...) {
        discarded_ = false;
        throw;
    }
    return state_->tx.get();
}

void TableWriter::committed() {
    if (state_->validity) state_->validity->committed();
    // The in-memory state already matches the files; reloading would cost a walk of the chain.
    state_->changed = false;
    forgetTouched(*state_);
}

void TableWriter::rollback() {
    discarded_ = false;
    state_->tx->rollback();
    std::error_code ec;
    if (std::filesystem::exists(journalPathFor(path_), ec)) {
        // The failed commit could not play its own journal back either. Reading the table
        // again means playing it back under EXCLUSIVE, which this writer's own SHARED would
        // keep waiting out the lock timeout, to fail as "in use" in place of the real fault.
        // So the table is let go: whoever opens it next plays the journal back.
        state_->tx->useLock(nullptr);
        lock_.reset();
        abandoned_ = true;
        return;
    }
    load();
}

}  // namespace pdx
