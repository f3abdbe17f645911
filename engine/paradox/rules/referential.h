#pragma once
// Referential integrity: a child table's fields that must hold a key of a parent table, as the
// .VAL files of both tables describe it, and its enforcement on the records a writer stores.
//
// Layout, as read from the files other programs wrote (all numbers little-endian; the part
// starts where the .VAL header's offset at 0x0D points and ends at the field list):
//   u16 number of parents this table is the child of, then one entry of 0x1E0 bytes for each:
//     +0x000 the rule's name (64 bytes, NUL-terminated)
//     +0x040 the name of the child's index that serves the rule (the field's name for a
//            one-field index)                      +0x0B2 u16 that field's number, 0 for a
//            composite index                       +0x0D4 the parent's file name, NUL-terminated
//            (what follows the NUL is left over from a longer name and means nothing)
//     +0x19A u16 update rule: 1 cascade, 0 prohibit (see below)    +0x19C u16, always 0
//     +0x19E u16 number of fields (1..16)
//     +0x1A0 16 x u16 the child's fields, numbered from 1; unused slots 0
//     +0x1C0 16 x u16 the parent's fields, numbered from 1 (its whole key, in key order)
//   u16 1 when this table is a parent, 0 when not; when 1:
//     +0x000 0x94 bytes, always 0     +0x094 u16 number of key fields    +0x096 16 x u16 those
//     fields numbered from 1         +0x0B6 u16 number of children, then one entry of 0x12A
//     bytes for each child:
//       +0x000 the rule's name (64)   +0x040 the child's file name (82)   +0x092 the child's
//       index name (64)   +0x104 u16 its field number, 0 when composite   +0x106 u16 update rule
//       +0x108 u16, always 0          +0x10A 16 x u16 the child's fields, numbered from 1
// Settled on the twelve sample files with rules, whose parts all end exactly at the field list
// and whose numbers name the fields the rules' names and indexes point at. Uncertain: which
// value of the update word means cascade. It is 1 in ten of the twelve entries and the other
// programs make cascade the default, so 1 is read as cascade; one parent and its child disagree
// on it (two.val 0, fk4.val 1). It decides only the wording of a refusal here: a parent's key
// change that children hold is refused under either rule (see KeyChange below).
// Field numbers are read as positions in the table (the samples' field ids are all in order;
// a restructured table whose ids are not is refused, as the numbers could mean either).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox/format/context.h"
#include "engine/paradox/format/field.h"

namespace pdx {
struct TableHeader;
class Table;
class Collation;
namespace text {
class Codec;
}

struct Reference {
    std::string name;                            // the rule's name
    std::string otherTable;                      // the file name stored: the parent's, or the child's
    std::vector<int> childFields, parentFields;  // indexes (from 0) in the child and the parent
    bool cascade = false;                        // update rule; otherwise prohibit
};

struct Integrity {
    std::vector<Reference> parents;   // rules where this table is the child
    std::vector<Reference> children;  // rules where this table is the parent
    bool empty() const { return parents.empty() && children.empty(); }
};

// Reads the part [begin, end) of a .VAL (`bytes`, named `file`) of the table whose header is
// `h`. Throws FormatError naming the file, the rule and what does not fit.
Integrity readIntegrity(std::string_view bytes, size_t begin, size_t end, const TableHeader& h,
                        const std::string& file);

// Why the rules cannot be enforced for the table `db` (a table they name is missing or does not
// fit them), naming the rule and the table; empty when they can. The other tables are opened
// through `context`, the caller's.
std::string unenforceableIntegrity(const Integrity& integrity, const TableHeader& h, const std::filesystem::path& db,
                                   const std::string& file, const EngineContext& context);

// Enforces a table's rules on the records its writer is about to store. The other tables are
// read through their own ReadScopes, so each check sees their last commit.
class IntegrityCheck {
public:
    IntegrityCheck(Integrity integrity, const std::filesystem::path& db, const Schema& schema,
                   const std::vector<int>& offsets, const text::Codec& codec, std::string file,
                   const EngineContext& context);
    ~IntegrityCheck();

    // Throws ValidityError when a record (new, or changed from `old`) names no parent record,
    // or when a change of `old` takes away a key that child records hold.
    void check(std::string_view raw, const std::string* old) const;
    // Throws ValidityError when child records hold the key of `old`, which is to be removed.
    void checkRemoval(std::string_view old) const;
    // Checks once more what the changes since the last commit took for granted of the other
    // tables: that the parents they name are there, and that no child record holds a key they
    // take away. Called as the commit holds its table EXCLUSIVE, so that a commit of the other
    // table in between (which checked against this table's last commit) cannot leave a child
    // without its parent. Throws ValidityError as the first check does.
    void recheck() const;
    // Forgets those changes (after a commit).
    void committed() const;
    // Calls `problem` for each record of `own` (this table, as committed) whose foreign key names
    // no parent record, and each key held by child records that no record of `own` has.
    void findOrphans(const Table& own, const std::function<void(const std::string&)>& problem) const;

private:
    struct Other;
    std::string fieldsOf(std::string_view raw, const std::vector<int>& fields) const;
    std::string describe(std::string_view raw, const std::vector<int>& fields) const;
    Other& opened(const Reference& r) const;
    Other& other(const Reference& r) const;
    bool parentHas(const Reference& r, const std::string& key) const;
    bool childHolds(const Reference& r, const std::string& key) const;
    std::string asRecord(const std::string& key, const std::vector<int>& fields) const;
    [[noreturn]] void refuseKeyChange(const Reference& r, std::string_view old) const;
    [[noreturn]] void refuseRemoval(const Reference& r, std::string_view old) const;
    [[noreturn]] void refuse(const Reference& r, const std::vector<int>& fields, const std::string& why) const;

    Integrity integrity_;
    std::filesystem::path db_;
    const EngineContext& context_;
    const Schema& schema_;
    std::vector<int> offsets_;
    const text::Codec& codec_;
    std::string file_;
    mutable std::map<const Reference*, std::unique_ptr<Other>> others_;
    // Since the last commit: per rule, the foreign keys stored that need their parent, and the
    // keys taken away that no child may hold.
    mutable std::vector<std::set<std::string>> needed_, takenAway_;
};

}  // namespace pdx
