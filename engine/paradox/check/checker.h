#pragma once
// The checker behind checkTableReport (check.h), shared by the files that each check one part
// of a table: check.cpp the .DB (header, block chain, records, blobs), check_indexes.cpp the
// .PX and the secondary indexes, check_rules.cpp the .VAL and referential integrity.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/paradox/format/blob_file.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/format/context.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/rules/validity.h"
#include "engine/paradox/table/collation.h"
#include "engine/paradox/table/secondary_index.h"
#include "engine/paradox/table/table.h"

namespace pdx::checking {

// A damaged table can fail on every record; after this many lines of one kind the rest are
// summed up in one line.
inline constexpr int kLinesPerKind = 20;

// The largest record count an index entry can hold.
inline constexpr uint64_t kMaxIndexCount = 0x7FFF;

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
inline uint16_t flippedShort(const uint8_t* p) {
    return uint16_t(((p[0] << 8) | p[1]) ^ 0x8000);
}

class Checker {
public:
    Checker(const std::filesystem::path& db, int codePage, const EngineContext& context)
        : db_(db), name_(db.stem().string()), codePage_(codePage), context_(context) {}

    void run();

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
    void flushCounts();

    void checkJournal();

    void readHeader();

    uint64_t blockStart(uint16_t n) const { return blockOffset(h_, n); }

    // Bytes at `pos` in block `n`; a password-protected table's block is unscrambled whole
    // (nullopt when the file ends inside it).
    bool readInBlock(uint16_t n, size_t pos, size_t len, void* out) const;

    // The block's 6-byte header, or nullopt when the file ends before it.
    std::optional<std::array<uint8_t, kBlockHeaderSize>> blockHeader(uint16_t n) const;

    // Records a block claims, or -1 when its record area size makes no sense.
    int recordsOf(int16_t addDataSize) const;

    void walkChain();

    // A broken free list ends its walk, not the check: the records are still worth looking at.
    void walkFreeList();

    void checkAccounting();

    void checkFileSize();

    std::string fieldWhere(int64_t record, const Field& f) const;

    void checkRecords();

    bool hasAlphaKey() const;

    void checkValues(int64_t record, const uint8_t* p);

    // --- the .VAL

    // Reads the rules; the parts this version cannot check are left out, each with a note.
    void prepareRules(const std::optional<Collation>& collation);

    void checkRules(int64_t record, const std::string& raw);

    void checkBlob(int64_t record, const Field& f, const uint8_t* p);

    const BlobFile* blobFile();

    // --- the .PX

    void checkIndex();

    void checkIndexFields();

    // The entries of index block `n`; each block is read once, so a loop in the tree ends here.
    std::vector<IndexEntry> readIndexBlock(uint16_t n);

    // Walks the subtree of index block `n` on `level` (1: entries point at data blocks), adding
    // its level-1 entries to `leaves`; returns the records it counts.
    uint64_t walkIndexBlock(uint16_t n, int level, std::vector<IndexEntry>& leaves);

    void compareLeaves(const std::vector<IndexEntry>& leaves);

    void checkSecondaryIndexes();

    // The .Y leads to each block of the entry table in chain order, with its count and first entry.
    void checkEntryIndex(const SecondaryIndex& idx, const std::vector<std::string>& stored);

    void checkSecondaryIndex(const Table& table, const SecondaryIndex& idx);

    // Records whose foreign key names no parent, and keys of child records this table lacks.
    void checkIntegrity();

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

    bool undecodedText_ = false;  // a text or memo value did not decode in the code page read in
};

}  // namespace pdx::checking
