#pragma once
// A Paradox table opened for reading: its header, schema and a directory of its data blocks.
//
// Opening reads the header only, and believes its record count only as far as the file's blocks
// can hold it (a count they cannot, or records without a first block, are refused at once). The
// directory is built as records are asked for, by walking the block chain's 6-byte block headers
// and checking every link; reaching the last record walks the rest of the chain, so a chain that
// does not hold the header's record count is an error as soon as it can be told, and at every
// later walk. Records are decoded only when asked for. They come in table order, the order of
// the block chain (for a keyed table, key order).
//
// Other processes may change the table between two reads. Every read happens under the
// table's SHARED lock (lock.h), taken by a ReadScope; a scope that finds the files changed
// since the last one (the header's fixed part with its change counters, the size, the mtime,
// or another file under the name) reads the header again and starts a new directory, so a
// change is never taken for damage. Hold one scope over a run of reads (a scan) to see one
// state of the table throughout; each read takes one itself otherwise.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox/format/codec.h"
#include "engine/paradox/format/context.h"
#include "engine/paradox/format/field.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/format/value.h"

namespace pdx {
namespace text {
class Codec;
}
class BlobFile;
class TableLock;
class IndexReader;

// One data block in chain order.
struct BlockInfo {
    uint16_t number = 0;       // 1-based block number
    uint16_t records = 0;      // records the block holds
    uint32_t firstRecord = 0;  // table-order index of its first record
};

// Offset of block `number` (1-based) in a file with this header.
inline uint64_t blockOffset(const TableHeader& h, uint16_t number) {
    return h.headerSize + uint64_t(number - 1) * uint64_t(h.blockSize());
}

// Finds a file beside `table` with the same stem and the extension `ext` (".PX", ".MB", ...)
// in any case. Prefers the exact case spelled; nullopt when there is none.
std::optional<std::filesystem::path> findCompanion(const std::filesystem::path& table, std::string_view ext);

class Table {
public:
    struct Options {
        int codePage = 0;  // non-zero: read text in this code page instead of the stored one
    };

    // Throws IoError, FormatError (damaged file) or ValueError (unknown code page). `context`
    // outlives the table; a connection hands its own, a plain reader may leave it out.
    explicit Table(const std::filesystem::path& path, const EngineContext& context = defaultContext())
        : Table(path, Options{}, context) {}
    Table(const std::filesystem::path& path, Options options, const EngineContext& context = defaultContext());
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Holds the table's SHARED lock and keeps the table's picture of its files current while it
    // lives. Scopes nest. Throws BusyError when a commit keeps the table too long.
    class ReadScope {
    public:
        explicit ReadScope(const Table& table) : table_(table) { table_.enterRead(); }
        ~ReadScope() { table_.leaveRead(); }
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

    private:
        const Table& table_;
    };
    // Counts the times the table found its files changed and read them again.
    uint64_t generation() const { return generation_; }

    const std::filesystem::path& path() const { return file_.path(); }
    // The file name without its extension, as on disk.
    std::string name() const { return path().stem().string(); }
    const TableHeader& header() const { return header_; }
    // Field names in UTF-8.
    const Schema& schema() const { return schema_; }
    const std::vector<int>& offsets() const { return offsets_; }
    int64_t recordCount() const { return header_.recordCount; }
    int codePage() const;
    // Whether the text is read in a code page the caller chose over the table's own; the
    // table is then only read (its text would be written back in the other code page).
    bool readsOtherCodePage() const { return codePage() != header_.textCodePage(); }
    const text::Codec& codec() const { return *codec_; }
    const EngineContext& context() const { return context_; }
    // The whole directory (walks the rest of the chain).
    const std::vector<BlockInfo>& blocks() const;

    // The bytes of record `index` in table order; valid until the next call on this table.
    // Throws std::out_of_range past the end.
    std::string_view rawRecord(int64_t index) const;
    // Decodes field `field` of a record's bytes; blob fields are read from the .MB.
    Value value(std::string_view raw, int field) const;
    Value value(int64_t index, int field) const { return value(rawRecord(index), field); }
    // Decodes the bytes of field `field` alone, as a record would hold them (a validity rule's
    // minimum, maximum or default). Throws FormatError when they are shorter than its width.
    Value fieldValue(std::string_view bytes, int field) const;
    // Like value(), but a value that cannot be read comes back marked instead of thrown.
    FieldRead readValue(std::string_view raw, int field) const;
    // Copies the records of the block holding record `index` into `out` (for a reader that
    // scans on its own while others use the table) and returns the index of its first record.
    // Once the whole chain has been walked, the records of the blocks after it in table order
    // that hold records before `until` come too, in the same read, as far as those blocks
    // follow it in the file (a few dozen KiB at most).
    int64_t blockOf(int64_t index, std::string& out, int64_t until = 0) const;
    std::vector<Value> record(int64_t index) const;

    // The data blocks of the chain in chain order, each with `hash` of its records' bytes; for
    // a reader that looks at every block again and again to find the few that changed. The
    // file is read in long runs, not block by block. A chain that is not whole and sound is
    // walked as blocks() walks it, which names what is wrong.
    struct BlockHash {
        BlockInfo info;
        uint64_t hash = 0;
    };
    std::vector<BlockHash> blockHashes(uint64_t (*hash)(std::string_view)) const;
    // The stored (decrypted) bytes of the first `records` records of data block `number`.
    std::string blockRecords(uint16_t number, int records) const;

    // Keyed tables: the index of the first record whose leading key bytes are not below
    // `key` (with `orEqual`) or above it (without), comparing only key.size() bytes of the key
    // fields' encoded form, which sorts like the values. Goes down the .PX to one data block;
    // records after it are found by following the chain from there. Without a usable .PX it
    // walks the whole directory once (and says so once); then each search reads one block.
    int64_t keyBound(std::string_view key, bool orEqual) const;
    // The first key bytes of block `i` of the directory (walked so far).
    std::string_view firstKey(size_t block) const;

private:
    void loadHeader();
    void enterRead() const;
    void leaveRead() const;
    bool changedOnDisk() const;
    void reload();
    void readInBlock(uint16_t n, size_t pos, size_t len, char* out) const;
    void convertFieldNames();
    void walkUntil(int64_t index) const;
    uint64_t recordCapacity() const;
    void checkRecordCount() const;
    void walkOneBlock(bool whole = false) const;
    int64_t runOf(int64_t index, std::string& out, int64_t until) const;
    int64_t keyBoundByIndex(std::string_view key, bool orEqual) const;
    int64_t keyBoundByChain(std::string_view key, bool orEqual) const;
    void readBlock(uint16_t number, uint32_t firstRecord, int expectRecords, int expectPrevious) const;
    bool cached(int64_t index) const {
        return cacheNumber_ && index >= cacheFirst_ && index < cacheFirst_ + cacheRecords_;
    }
    bool followReached(int64_t index) const;
    Value blobValue(const Field& f, const uint8_t* p) const;
    std::string blobBytes(const Field& f, const BlobLeader& leader) const;
    // The stored bytes of an Alpha or Memo field's text (empty for NULL).
    std::string storedText(const Field& f, const uint8_t* p) const;
    const BlobFile& blobFile(const Field& f) const;

    const EngineContext& context_;
    File file_;
    Options options_;
    std::unique_ptr<TableLock> lock_;
    mutable int readers_ = 0;  // ReadScopes alive
    struct Stamp {
        int64_t size = -1, seconds = 0, nanos = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp_;
    uint64_t generation_ = 0;
    TableHeader header_;
    Schema schema_;
    std::vector<int> offsets_;
    // The directory as far as it has been walked.
    mutable std::vector<BlockInfo> blocks_;
    mutable std::string firstKeys_;   // keyed tables: each walked block's first key bytes
    mutable std::vector<bool> seen_;  // blocks met in the chain
    mutable uint16_t nextBlock_ = 0;  // the next block of the chain to walk; 0 at its end
    mutable uint16_t prevBlock_ = 0;
    mutable uint64_t walked_ = 0;  // records in the walked blocks
    mutable bool complete_ = false;
    mutable std::string chainError_;  // why the chain cannot be read, once found
    int keyWidth_ = 0;
    std::unique_ptr<text::Codec> codec_;

    // The block last read: its records, number and place in table order.
    mutable std::string cache_;
    mutable uint16_t cacheNumber_ = 0;  // 0: none
    mutable int64_t cacheFirst_ = 0, cacheRecords_ = 0;
    mutable uint16_t cacheNext_ = 0;
    // Blocks reached through the .PX (and along the chain from them), by their first record:
    // block number, records, next block.
    struct ReachedBlock {
        uint16_t number, records, next;
    };
    mutable std::map<uint32_t, ReachedBlock> reached_;
    mutable std::unique_ptr<IndexReader> index_;
    mutable bool indexFailed_ = false;
    mutable std::unique_ptr<BlobFile> blob_;
    mutable std::string blobError_;  // why the .MB could not be opened, once tried
};

}  // namespace pdx
