#pragma once
// Validity checks: the NAME.VAL file beside a table, and the rules it holds for each field.
//
// Layout, as read from the files other programs wrote (all numbers little-endian):
//   header   0x00 ?  0x01 file version  0x02 number of field entries
//            0x09 u32 offset of the field list at the end
//            0x0D u32 offset of the referential integrity part (= where the entries end), 0 without
//   entries  from 0x35, one per field with rules, each 28 bytes and then its values:
//            +0x00 field index (from 0)  +0x01 bytes of the picture, with its NUL
//            +0x02 required (1)          +0x03 lookup kind
//            +0x04 lookup, +0x0C minimum, +0x10 maximum, +0x14 default, +0x18 picture: each a
//            32-bit word that is non-zero when the rule is there (the program's pointer; its
//            value means nothing on disk); +0x08 a word always zero.
//            Then, for the rules present and in this order: minimum, maximum, default (each
//            the field's bytes as a record holds them), the lookup table's file name (80 bytes,
//            NUL-padded), the picture (NUL-terminated).
//   referential integrity, when the two offsets differ: between the entries and the field list
//            (its layout in referential.h).
//   field list: u16 count, 4 bytes, count x u16 field id (from 1; a restructured table's ids
//            are not in order), count x (type, size) in the order of the fields,
//            the table's file name (79 bytes), count NUL-terminated field names.
// Minimum and maximum appear in no file at hand: their slots are read as the published
// description places them, beside the default whose slot the files confirm.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox/format/field.h"
#include "engine/paradox/format/value.h"
#include "engine/paradox/rules/referential.h"

namespace pdx {
struct TableHeader;

struct FieldRule {
    int field = 0;  // index into the table's fields
    bool required = false;
    std::optional<std::string> minimum, maximum, defaultValue;  // the field's bytes
    std::string picture;                                        // in the table's code page
    std::string lookupTable;                                    // file name as stored
    uint8_t lookupKind = 0;
};

struct ValidityRules {
    std::filesystem::path file;
    std::vector<FieldRule> fields;
    bool referentialIntegrity = false;
    Integrity integrity;
};

// The .VAL files among the companions of the table `db` (see companionFiles), in any case and
// in name order: one at most in a sound folder; more (names that differ in case only) leave it
// open which of them holds the table's rules. Throws IoError when the folder cannot be read.
std::vector<std::filesystem::path> validityFilesOf(const std::filesystem::path& db);

// Reads `val` for the table whose header is `h`. Throws FormatError naming the file and the
// offset when its bytes do not describe the table's fields.
ValidityRules readValidity(const std::filesystem::path& val, const TableHeader& h);

// Why this version cannot enforce the rules (naming the rule and the field), or nothing. The
// other tables of referential integrity are opened through `context`, the caller's.
std::string unenforceableRule(const ValidityRules& rules, const TableHeader& h, const std::filesystem::path& db,
                              const EngineContext& context);

// Whether `text` (UTF-8) fits a picture (UTF-8): # a digit, ? a letter, & an uppercase letter,
// @ any character, ! any character that is not a lowercase letter, ;c the character c itself,
// *n{...} n times, *x any number of times, [...] optional, {a,b} one of the choices; any other
// character stands for itself. Throws ValueError for a picture that does not parse.
bool fitsPicture(std::u32string_view text, std::u32string_view picture);
// Whether a picture is checked on the values of a field of type `t`: text, and the dates and
// times, as they are typed (picture_forms.h).
bool hasTypedPicture(FieldType t);
std::u32string toCodePoints(std::string_view utf8);

}  // namespace pdx

namespace pdx {
namespace text {
class Codec;
}
class Collation;
struct Schema;

// A rule a record breaks.
struct RuleBreach {
    int field = 0;     // index into the table's fields
    std::string rule;  // 必須, 最小値, 最大値, 書式 or 参照表
    std::string why;   // "<rule>の規則: ...", naming the value
    // The rule could not be decided for this value (an order the collation does not know, a
    // lookup table that is not there): not a breach, nor a pass.
    bool undecided = false;
};

// Enforces a table's rules on the records a writer is about to store.
class ValidityCheck {
public:
    // `schema` with UTF-8 names; `codec` and `collation` those of the table, and outliving this.
    ValidityCheck(ValidityRules rules, const std::filesystem::path& db, const Schema& schema,
                  const std::vector<int>& offsets, const text::Codec& codec, const Collation& collation,
                  const EngineContext& context = defaultContext());
    ~ValidityCheck();

    // A new record: fields left NULL that have a default take it.
    void fillDefaults(std::vector<Value>& values) const;
    // Throws ValidityError naming the field and the rule that the record's bytes break; with
    // `old` (the record's bytes before a change), only fields whose bytes change are checked.
    // Referential integrity also needs a parent record for the record's foreign key, and keeps
    // a key that child records hold (see IntegrityCheck).
    void check(std::string_view raw, const std::string* old = nullptr) const;
    // Throws ValidityError when the record whose bytes are `old` may not be removed.
    void checkRemoval(std::string_view old) const;
    // Every rule the record's bytes break, in the order of the rules; a field whose bytes are
    // no value of its type is left out. Throws for a lookup table that cannot be read.
    std::vector<RuleBreach> breaches(std::string_view raw) const;
    const ValidityRules& rules() const { return rules_; }
    // As the commit holds the table EXCLUSIVE: what the changes since the last commit took for
    // granted of other tables still holds (IntegrityCheck::recheck). Then, once committed,
    // forgotten.
    void recheck() const;
    void committed() const;

private:
    void fieldBreaches(const FieldRule& rule, std::string_view bytes, std::vector<RuleBreach>& out) const;
    [[noreturn]] void refuse(const FieldRule& rule, const std::string& why) const;
    const std::vector<Value>& lookupValues(const FieldRule& rule) const;

    ValidityRules rules_;
    std::filesystem::path db_;
    const EngineContext& context_;
    const Schema& schema_;
    std::vector<int> offsets_;
    const text::Codec& codec_;
    const Collation& collation_;
    mutable std::vector<std::optional<std::vector<Value>>> lookups_;  // per rule, read once
    std::unique_ptr<IntegrityCheck> integrity_;
};

// How the table `db` takes part in referential integrity, as its .VAL says ("A.db は参照整合性
// 「R」（A.VAL）で C.DB の親です"), or nothing. Dropping such a table, or changing its fields,
// would leave the rule naming what is gone.
std::string integrityMembership(const std::filesystem::path& db, const EngineContext& context);

// The table a lookup names, beside `db` (the stored name may carry another machine's folder).
std::optional<std::filesystem::path> lookupTablePath(const std::filesystem::path& db, const std::string& stored);

}  // namespace pdx
