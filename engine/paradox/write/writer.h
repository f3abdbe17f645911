#pragma once
// Changing a table: insert, update and delete records, keeping the .DB block chain, the free
// list, the header counters, the .PX primary index, the secondary indexes and the .MB blob
// file consistent.
//
// A writer holds the table's RESERVED lock (lock.h) from its construction to its end, so no
// other writer changes the table meanwhile; readers go on reading the last commit.
//
// Changes collect in a Transaction and reach the files at commit(), all together. A change
// that fails (a refused value, a key violation) throws and drops every change not yet
// committed, so the table stays as it was at the last commit.
//
// The writer's jobs lie in files of their own: writer.cpp loads the committed state and makes
// the changes; writer_records.cpp encodes records and blobs; writer_blocks.cpp keeps the block
// chain and the free list; writer_window.cpp finds the part of the chain a change needs
// (through the .PX from the root down) and makes it whole when a change reaches past it;
// writer_indexes.cpp keeps the .PX and the secondary indexes;
// writer_commit.cpp stages a statement's changes and commits them; read_only.h says which
// tables may not be written at all.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/format/field.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/format/value.h"
#include "engine/paradox/table/primary_index.h"
#include "engine/paradox/table/secondary_index.h"
#include "engine/paradox/write/read_only.h"

namespace pdx {
namespace text {
class Codec;
}
class Transaction;
class BlobStore;
class TableLock;
class Spool;
class Collation;
class ValidityCheck;

class TableWriter {
public:
    // Throws ReadOnlyError when the table cannot be written, BusyError when another writer
    // keeps it longer than the lock timeout, and the reader's errors. `context` outlives the
    // writer; a connection hands its own, a plain library user may leave it out.
    explicit TableWriter(const std::filesystem::path& db, const EngineContext& context = defaultContext());
    ~TableWriter();
    TableWriter(const TableWriter&) = delete;
    TableWriter& operator=(const TableWriter&) = delete;

    const Schema& schema() const { return state_->schema; }
    const TableHeader& header() const { return state_->header; }
    int64_t recordCount() const { return state_->header.recordCount; }
    // Reads through the pending changes.
    std::string rawRecord(int64_t index) const;
    Value value(std::string_view raw, int field) const;
    std::vector<Value> record(int64_t index) const;

    // One value per field; NULL for an autoincrement field takes the next number.
    // Returns the new record's index in table order.
    int64_t insert(const std::vector<Value>& values);
    // Returns the record's index afterwards: a keyed record whose key changed moves.
    // Fields marked in `keep` keep their stored bytes (see Update::keep).
    int64_t update(int64_t index, const std::vector<Value>& values, const std::vector<bool>& keep = {});
    void remove(int64_t index);

    // Changes addressed by the record indexes they had before any of them is applied.
    struct Update {
        int64_t index;
        std::vector<Value> values;
        // Fields marked here keep their stored bytes exactly (their values are ignored): a
        // value read and written back may not give the same bytes (a BCD beyond a double's
        // precision, a character with two forms in the code page).
        std::vector<bool> keep = {};
    };
    struct ChangeSet {
        std::vector<int64_t> deletes;
        std::vector<Update> updates;
        std::vector<std::vector<Value>> inserts;
    };
    void apply(const ChangeSet& changes);

    // A statement's changes one at a time, addressed by the indexes the records had before the
    // first of them (as a reader of the last commit saw them). A record whose key stays, and a
    // new record of an unkeyed table, is written at once; removals, records whose key changed
    // and new records of a keyed table wait (past a fixed budget in a scratch file beside the
    // table) until finishStaged(), which commit() calls. So a statement of any size takes the
    // same memory, and its time grows with the records it changes.
    void stageUpdate(int64_t index, const std::vector<Value>& values, const std::vector<bool>& keep = {});
    void stageDelete(int64_t index);
    void stageInsert(std::vector<Value> values);
    void finishStaged();
    // Makes the commit write the .PX and every secondary index anew even when no record changed.
    void rebuildIndexes() {
        state_->changed = true;
        state_->canPatch = false;
        state_->secondaryWhole = true;
    }

    bool pending() const;
    // Throws when a change failed since the last commit and took earlier ones with it: nothing
    // is written then, and the writer goes on from the files as they are.
    void commit();
    // Forgets every change since the last commit.
    void rollback();

    // A commit of several tables together (commitTogether, super_journal.h), in two steps
    // around it: prepareCommit finishes the staged changes, the header and the indexes and
    // hands over the transaction to commit (null when nothing is pending; throws as commit()
    // does, the changes then dropped); committed() is told once it has committed. After a
    // failure in between, rollback().
    Transaction* prepareCommit();
    void committed();

private:
    struct ChainBlock {
        uint16_t number;
        uint16_t records;
        std::string key;  // keyed tables: the key bytes of its first record
    };
    struct Position {
        size_t chain;  // index into state_->chain
        int slot;      // record within the block
    };

    struct State;
    // Takes the files as the last commit left them (see loadState), dropping what was pending.
    void load(bool useIndex = true);
    bool loadChainFromIndex(State& s);
    bool openIndex(State& s);
    void reach(int64_t index);
    bool placeByIndex(const std::string* raw, int64_t index, bool& capped);
    bool placeAtEnd();
    void place(const std::string* raw, int64_t index);
    size_t widen();
    void widenFromIndex(std::vector<ChainBlock>& before, std::vector<ChainBlock>& after);
    void widenByWalking(std::vector<ChainBlock>& before, std::vector<ChainBlock>& after);
    uint16_t nextOf(size_t chainPos) const;
    uint16_t previousOf(size_t chainPos) const;
    void relinkOutside(uint16_t block, int field, uint16_t was, uint16_t now);
    bool patchWindowIndex();
    size_t chainBlocks() const;
    void checkStored(uint16_t number);
    void beginStaging();
    void markStaged(int64_t index);
    void markRemoval(int64_t index);
    Value fieldValue(const Field& f, const uint8_t* p) const;
    std::string storedBlob(const Field& f, const struct BlobLeader& leader) const;
    std::string storedBytes(const Field& f, const uint8_t* p) const;
    bool sameBlob(const Field& f, const uint8_t* oldField, std::string_view bytes) const;
    template <class F>
    auto guarded(F&& change, bool byRecordIndex = false) -> decltype(change());
    bool numbersAlike(const std::vector<IndexLeaf>& leaves) const;
    void refuseIndexNumbering();
    Position locate(int64_t index) const;
    std::string encodeRecord(const std::vector<Value>& values, const std::string* old,
                             const std::vector<bool>* keep = nullptr);
    void encodeBlob(const Field& f, const Value& v, const uint8_t* oldField, uint8_t* out);
    void releaseBlobs(const std::string& raw, const std::string* replacement);
    std::string replacement(const std::string& old, const std::vector<Value>& values, const std::vector<bool>& keep);
    std::string keyOf(std::string_view raw) const;
    std::string checked(std::string raw, const std::string* old = nullptr) const;
    std::string describeKey(std::string_view raw) const;
    int compareKey(std::string_view stored, std::string_view key, std::string_view raw) const;
    void assignAutoIncrement(std::vector<Value>& values);

    int64_t insertRaw(const std::string& raw);
    int64_t insertKeyed(const std::string& raw);
    int64_t insertAtEnd(const std::string& raw);
    void insertInto(size_t chainPos, int slot, const std::string& raw);
    void removeAt(Position pos);
    void overwrite(Position pos, const std::string& raw);

    std::string readBlockRecords(size_t chainPos) const;
    void writeBlock(size_t chainPos, const std::string& records);
    void writeBlockLinks(size_t chainPos);
    uint16_t allocateBlock();
    void freeBlock(uint16_t number);
    void makeEmpty();
    void writeHeader();
    void rebuildIndex();
    void touch(size_t chainPos);
    void updateSecondaryIndexes();
    void rebuildSecondaryIndexes(const std::vector<size_t>& which);
    static void forgetTouched(State& s);
    int64_t firstRecordOf(size_t chainPos) const;
    void countsChangedAfter(size_t chainPos);
    uint64_t offsetOf(uint16_t block) const;
    BlobStore& blobs();
    void addBlobFile(State& s, const std::filesystem::path& mb, bool create);

    std::filesystem::path path_;
    const EngineContext& context_;
    std::unique_ptr<TableLock> lock_;

    struct Kept {
        SecondaryIndex index;
        int x = -1, y = -1;
        std::vector<uint8_t> yHeader;
    };
    // Block headers the index promises (the chain's links and counts), compared with the file
    // before a block is first read or written; empty once compared or when the chain was walked.
    struct Promised {
        uint16_t previous = 0, next = 0, records = 0;
        bool pending = false;
    };
    // What the writer knows of the table between two commits. loadState() makes it whole from
    // the files as the last commit left them, with nothing pending; the changes then move it on.
    struct State {
        TableHeader header;
        Schema schema;
        std::vector<int> offsets;
        int keyWidth = 0;
        std::vector<Field> keyFields;
        std::unique_ptr<Collation> collation;
        std::unique_ptr<ValidityCheck> validity;
        std::unique_ptr<text::Codec> codec;
        std::unique_ptr<Transaction> tx;
        int db = -1, px = -1, mb = -1;
        std::vector<uint8_t> pxHeader;
        std::unique_ptr<BlobStore> blobs;  // made on first use
        std::vector<Kept> secondary;
        // The records of each .DB block this change has written, as the last commit left them,
        // by block number: from them and the blocks now, commit finds the entries each secondary
        // index drops and takes. Past a budget (a change of much of the table) the indexes are
        // made anew.
        std::map<uint16_t, std::string> touched;
        size_t touchedBytes = 0;
        bool secondaryWhole = false;
        // The table's record count and second change counter at the last commit: an index that
        // holds the same is taken to be in step with the table (and is checked block by block).
        uint32_t committedRecords = 0;
        uint8_t committedChange2 = 0;
        std::vector<ChainBlock> chain;
        // firsts[i]: the index of chain[i]'s first record, known for i < knownFirsts. Kept so
        // that finding a record costs no walk of the chain while changes go from the end back.
        mutable std::vector<int64_t> firsts;
        mutable size_t knownFirsts = 0;
        // The .PX as read when the chain came from it, to rewrite only the entries that change.
        std::vector<IndexLeaf> pxLeaves;
        std::map<uint16_t, IndexNode> pxNodes;
        bool canPatch = false;
        std::vector<Promised> promised;
        // A one-record change needs only the blocks around its record: while `partial`, chain
        // holds a window of the table's chain (empty until the first change places it), whose
        // first record is the table's record `windowFirst`, between the blocks `before` and
        // `after` (0 at the chain's ends); `outside` blocks of the chain lie beyond it. For a
        // keyed table the window is what one level-1 block of the .PX lists, found from the
        // root down (`pxPath`, with the slot taken in each block above); for an unkeyed one,
        // the last block. A change that reaches past it makes the chain whole first (widen).
        bool partial = false;
        int64_t windowFirst = 0;
        uint16_t before = 0, after = 0;
        size_t outside = 0;
        std::vector<uint16_t> pxPath;
        std::vector<size_t> pxSlots;
        std::unique_ptr<IndexReader> pxReader;
        TableHeader committed;  // the header as the last commit left it
        std::vector<uint16_t> relinked;  // blocks outside the window whose links were written
        std::vector<uint16_t> windowCommitted;  // the window's blocks as the last commit left them
        bool unplace = false;                   // the commit leaves the window without its place
        std::vector<uint16_t> free;  // head of the free list first
        bool changed = false;
        // Staged changes: the record count before the first (-1: none), the records changed so
        // far and those to be removed, by that first state's indexes, and the records waiting to
        // go in.
        int64_t stagedBase = -1;
        std::vector<bool> staged, removals;
        int64_t firstRemoval = -1, lastRemoval = -1;
        std::unique_ptr<Spool> waiting;
    };
    std::unique_ptr<State> loadState(bool useIndex);
    std::vector<uint16_t> freeList(const State& s) const;
    // Declared after lock_: the files close before the lock goes. Held by pointer, as the
    // validity checks keep references into it.
    std::unique_ptr<State> state_;

    bool indexDistrusted_ = false;
    bool indexRejected_ = false;  // a .PX was there but did not agree with the table when loaded
    // A failed commit left its journal: the files wait for the next opener to put them back.
    bool abandoned_ = false;
    // A failed change took the changes before it with it: commit() must not report them done.
    bool discarded_ = false;
};

}  // namespace pdx
