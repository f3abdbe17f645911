/*
 * Turns the referential integrity part of a .VAL file into rules, tells whether those rules can be
 * enforced, and holds a writer's changes to them. Parsing yields an Integrity of 0-based field
 * indexes; a second step opens each table it names and compares fields; IntegrityCheck then
 * compares raw key bytes of this table's records with those of the other tables, which it opens on
 * first use and keeps. The checks made on each change also note the keys they relied on. The check
 * at commit goes through those notes again, and they are dropped once the commit is done.
 */
#include "engine/paradox/rules/referential.h"

#include <algorithm>
#include <cstring>

#include "engine/error.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/rules/validity.h"
#include "engine/paradox/table/collation.h"
#include "engine/paradox/table/table.h"

namespace pdx {
namespace {

namespace ri {
constexpr size_t NameSize = 64, MaxFields = 16;
// This table as a child: one entry per parent.
constexpr size_t ParentEntry = 0x1E0, ParentFile = 0xD4, Rule = 0x19A, RuleSpare = 0x19C, FieldCount = 0x19E,
                 ChildFields = 0x1A0, ParentFields = 0x1C0;
// This table as a parent: its key, then one entry per child.
constexpr size_t KeyPart = 0xB6, KeySpare = 0x94, KeyCount = 0x94, KeyFields = 0x96;
// The child's file name takes 82 bytes, from 0x40 up to 0x92, where the child's index name begins.
constexpr size_t ChildEntry = 0x12A, ChildFile = 0x40, ChildFileSize = 82, ChildRule = 0x106, ChildSpare = 0x108,
                 ChildFieldList = 0x10A;
}  // namespace ri

// Hands out pieces of the rules part while the caller keeps the position, so one `at` runs through
// the whole part. It holds `file` by reference: the string must outlive the Part. Since take
// measures against end_, `end` must lie within the bytes.
class Part {
public:
    Part(std::string_view b, size_t end, const std::string& file) : b_(b), end_(end), file_(file) {}
    const uint8_t* take(size_t& at, size_t n, const std::string& what) const {
        // The position is compared first because the sizes are unsigned: with `at` beyond end_,
        // the subtraction would wrap to a huge number and let the piece through.
        if (at > end_ || n > end_ - at)
            bad(what + "が参照整合性の部分（オフセット " + std::to_string(end_) + " まで）を越えています");
        const auto* p = reinterpret_cast<const uint8_t*>(b_.data()) + at;
        at += n;
        return p;
    }
    [[noreturn]] void bad(const std::string& what) const { throw FormatError(file_ + ": " + what); }

private:
    std::string_view b_;
    size_t end_;
    const std::string& file_;
};

// Stops at the NUL or at `size`, so a name that fills its whole field without a NUL is still read
// within it.
std::string nameAt(const uint8_t* p, size_t size) {
    const char* c = reinterpret_cast<const char*>(p);
    return std::string(c, strnlen(c, size));
}

// `count` field numbers from 1 among 16 slots, the rest 0; each below `fields`.
std::vector<int> fieldList(const Part& part, const uint8_t* p, size_t count, size_t fields, const std::string& rule,
                           const char* whose) {
    std::vector<int> out;
    // Goes through all 16 slots, not just the first `count`, so that a number left in a slot
    // beyond the count is reported as a contradiction instead of being ignored.
    for (size_t i = 0; i < ri::MaxFields; ++i) {
        const size_t n = le16(p + 2 * i);
        if (i >= count) {
            if (n != 0)
                part.bad("参照整合性「" + rule + "」の" + whose + "のフィールド一覧に、数より多い番号があります");
            continue;
        }
        if (n == 0 || n > fields)
            part.bad("参照整合性「" + rule + "」の" + whose + "のフィールド番号 " + std::to_string(n) +
                     " は範囲の外です");
        // From here on fields are counted from 0: a stored 3 becomes index 2.
        out.push_back(int(n - 1));
    }
    return out;
}

bool ruleWord(const Part& part, const uint8_t* p, const std::string& rule) {
    const uint16_t v = le16(p);
    if (v > 1) part.bad("参照整合性「" + rule + "」の更新規則 " + std::to_string(v) + " をこのバージョンは知りません");
    return v == 1;
}

// A nonzero byte where zeros are expected may carry a meaning this reader would miss, so the rule
// is refused rather than half understood.
void spare(const Part& part, const uint8_t* p, size_t n, const std::string& rule) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) part.bad("参照整合性「" + rule + "」に、このバージョンの知らない値があります");
}

// Takes the entry whole, which moves `at` to the next entry whatever fields are read from it. The
// child's fields belong to this table and are checked against its schema at once.
Reference readParentEntry(const Part& part, size_t& at, const TableHeader& h) {
    const uint8_t* e = part.take(at, ri::ParentEntry, "親の規則");
    Reference r;
    r.name = nameAt(e, ri::NameSize);
    // The name may run up to the update rule, 0x19A - 0xD4 = 198 bytes.
    r.otherTable = nameAt(e + ri::ParentFile, ri::Rule - ri::ParentFile);
    if (r.otherTable.empty()) part.bad("参照整合性「" + r.name + "」に親テーブルの名前がありません");
    r.cascade = ruleWord(part, e + ri::Rule, r.name);
    spare(part, e + ri::RuleSpare, 2, r.name);
    const size_t count = le16(e + ri::FieldCount);
    if (count == 0 || count > ri::MaxFields)
        part.bad("参照整合性「" + r.name + "」のフィールドの数 " + std::to_string(count) + " は範囲の外です");
    r.childFields = fieldList(part, e + ri::ChildFields, count, h.schema.fields.size(), r.name, "子");
    // The parent's field count is not known here; the writer checks them against its key.
    r.parentFields = fieldList(part, e + ri::ParentFields, count, ri::MaxFields * 16, r.name, "親");
    return r;
}

// A child entry lists just the child's fields. The parent's side is this table's key, read once
// before the entries and passed in, and its length sets how many child fields are expected.
Reference readChildEntry(const Part& part, size_t& at, const std::vector<int>& key) {
    const uint8_t* e = part.take(at, ri::ChildEntry, "子の規則");
    Reference r;
    r.name = nameAt(e, ri::NameSize);
    r.otherTable = nameAt(e + ri::ChildFile, ri::ChildFileSize);
    if (r.otherTable.empty()) part.bad("参照整合性「" + r.name + "」に子テーブルの名前がありません");
    r.cascade = ruleWord(part, e + ri::ChildRule, r.name);
    spare(part, e + ri::ChildSpare, 2, r.name);
    r.parentFields = key;
    // The child's schema is not at hand, so 255 is just a coarse limit; misfit compares the
    // numbers with the real field count once the child is open.
    r.childFields = fieldList(part, e + ri::ChildFieldList, key.size(), 255, r.name, "子");
    return r;
}

// Field ids out of order would leave it open whether the rules number fields by id or by place.
bool fieldIdsInOrder(const TableHeader& h) {
    for (size_t i = 0; i < h.fieldNumbers.size(); ++i)
        if (h.fieldNumbers[i] != i + 1) return false;
    return true;
}

}  // namespace

// Reads strictly in sequence, as each count tells how many entries to step over before the next
// number. Any misfit throws, so a caller gets either the complete rules or none.
Integrity readIntegrity(std::string_view bytes, size_t begin, size_t end, const TableHeader& h,
                        const std::string& file) {
    const Part part(bytes, end, file);
    Integrity out;
    size_t at = begin;
    const size_t parents = le16(part.take(at, 2, "親の規則の数"));
    for (size_t i = 0; i < parents; ++i) out.parents.push_back(readParentEntry(part, at, h));
    const uint16_t isParent = le16(part.take(at, 2, "親の印"));
    if (isParent > 1) part.bad("参照整合性の親の印 " + std::to_string(isParent) + " をこのバージョンは知りません");
    if (isParent) {
        // The block's 0xB6 bytes are 0x94 of zeros, the 2-byte count and 16 slots of 2 bytes, so
        // `at` then stands on the number of children.
        const uint8_t* k = part.take(at, ri::KeyPart, "親のキー");
        spare(part, k, ri::KeySpare, "（親のキー）");
        const size_t count = le16(k + ri::KeyCount);
        if (count == 0 || count > ri::MaxFields || int(count) > h.schema.keyFieldCount)
            part.bad("参照整合性の親のキーのフィールドの数 " + std::to_string(count) + " がテーブルのキーと合いません");
        const std::vector<int> key =
            fieldList(part, k + ri::KeyFields, count, h.schema.fields.size(), "（親のキー）", "親");
        // The key fields must be the table's first fields in order, indexes 0, 1, 2 and so on.
        // parentHas depends on this when it compares a key with the start of a record.
        for (size_t i = 0; i < key.size(); ++i)
            if (key[i] != int(i)) part.bad("参照整合性の親のフィールドがテーブルのキーではありません");
        const size_t children = le16(part.take(at, 2, "子の規則の数"));
        for (size_t i = 0; i < children; ++i) out.children.push_back(readChildEntry(part, at, key));
    }
    // Ending short of `end` is an error as well as running over it: leftover bytes would mean the
    // entries were measured wrongly.
    if (at != end)
        part.bad("参照整合性の部分がオフセット " + std::to_string(at) + " で終わっていますが、フィールド一覧は " +
                 std::to_string(end) + " からです");
    // Asked only when there are rules, so a restructured table without any is still accepted.
    if (!out.empty() && !fieldIdsInOrder(h))
        part.bad("テーブルのフィールド番号が並んでいないため、参照整合性のフィールドを決められません");
    return out;
}

// --- what cannot be enforced ---------------------------------------------------------------

namespace {

std::string fieldNames(const Schema& s, const std::vector<int>& fields) {
    std::string out;
    for (int f : fields) out += (out.empty() ? "「" : "、「") + s.fields[size_t(f)].name + "」";
    return out;
}

// A counted key is referred to by a long integer: the two are stored alike.
bool sameKind(const Field& child, const Field& parent) {
    auto kind = [](FieldType t) { return t == FieldType::AutoIncrement ? FieldType::Long : t; };
    return kind(child.type) == kind(parent.type) && (child.type != parent.type || child.sizeByte == parent.sizeByte);
}

// Why the rule `r` cannot join the child `child` and the parent `parent` as it says.
std::string misfit(const Reference& r, const TableHeader& child, const TableHeader& parent) {
    // The count comes first because the loop indexes the parent's fields by position. It also
    // refuses a rule that covers just part of the parent's key.
    if (!parent.isKeyed() || size_t(parent.schema.keyFieldCount) != r.parentFields.size())
        return "親テーブルのキーのフィールドと数が合いません";
    for (size_t i = 0; i < r.parentFields.size(); ++i) {
        if (r.parentFields[i] != int(i)) return "親のフィールドが親テーブルのキーではありません";
        if (size_t(r.childFields[i]) >= child.schema.fields.size()) return "子のフィールドが子テーブルにありません";
        const Field& c = child.schema.fields[size_t(r.childFields[i])];
        const Field& p = parent.schema.fields[i];
        if (!sameKind(c, p)) return "子のフィールド「" + c.name + "」と親のキー「" + p.name + "」の型が違います";
        if (isBlobType(c.type)) return "メモ・バイナリのフィールドは参照整合性に使えません";
    }
    return {};
}

}  // namespace

// Returns the first reason found, parents before children. Each named table is really opened, so
// an unreadable one shows up here as text and not as an exception during a later write.
std::string unenforceableIntegrity(const Integrity& integrity, const TableHeader& h, const std::filesystem::path& db,
                                   const std::string& file, const EngineContext& context) {
    auto one = [&](const Reference& r, bool asChild) -> std::string {
        const std::string rule = file + " の参照整合性「" + r.name + "」: ";
        const char* role = asChild ? "親テーブル " : "子テーブル ";
        const auto path = lookupTablePath(db, r.otherTable);
        if (!path) return rule + role + r.otherTable + " がフォルダにありません";
        std::error_code ec;
        // With an error code the comparison does not throw: on failure it yields false, and
        // opening the table below then reports the trouble.
        if (std::filesystem::equivalent(*path, db, ec))
            return rule + "テーブルが自分自身を参照する規則は、このバージョンでは守れません";
        try {
            const Table other(*path, context);
            // misfit wants the child first. When this table is the child its own header goes
            // first, otherwise the other table's does.
            const std::string why = asChild ? misfit(r, h, other.header()) : misfit(r, other.header(), h);
            if (!why.empty()) return rule + role + path->filename().string() + " と合いません: " + why;
        } catch (const Error& e) {
            return rule + role + path->filename().string() + " を読めません: " + e.what();
        }
        return {};
    };
    for (const auto& r : integrity.parents)
        if (auto why = one(r, true); !why.empty()) return why;
    for (const auto& r : integrity.children)
        if (auto why = one(r, false); !why.empty()) return why;
    return {};
}

// --- enforcing ----------------------------------------------------------------------------

namespace {
// Blank means zero bytes throughout, whatever the types of the fields; an empty string counts as
// blank too.
bool blank(std::string_view bytes) {
    return bytes.find_first_not_of('\0') == std::string_view::npos;
}
}  // namespace

// The other table of a rule, and the keys its records hold in the rule's fields as of its
// generation (the count of the times it found its files changed).
struct IntegrityCheck::Other {
    std::unique_ptr<Table> table;
    std::vector<int> fieldNumbers;  // the rule's fields in the other table
    std::vector<Field> fields;
    bool byKey = false;  // a parent whose records are found through its key
    Collation collation = Collation::bytes();
    // Filled by other() alone. A parent searched through its key leaves this empty, which spares
    // reading the whole table.
    std::set<std::string> keys;
    uint64_t generation = 0;
    bool loaded = false;
};

// The context, schema and codec are kept by reference and must outlive this object; the offsets
// are copied.
IntegrityCheck::IntegrityCheck(Integrity integrity, const std::filesystem::path& db, const Schema& schema,
                               const std::vector<int>& offsets, const text::Codec& codec, std::string file,
                               const EngineContext& context)
    : integrity_(std::move(integrity)),
      db_(db),
      context_(context),
      schema_(schema),
      offsets_(offsets),
      codec_(codec),
      file_(std::move(file)) {
    // One set per rule, in the same position as the rule in its vector. The rules must therefore
    // keep their order and number for the life of the object.
    needed_.resize(integrity_.parents.size());
    takenAway_.resize(integrity_.children.size());
}

// Defined here because destroying the map of unique_ptr needs Other to be a complete type, which
// it is not in the header.
IntegrityCheck::~IntegrityCheck() = default;

// Joins the fields' bytes in the rule's order, not the record's, so that the child's and the
// parent's keys line up. For fields {2, 0} with widths 4 and 10, the key is field 2's 4 bytes
// followed by field 0's 10.
std::string IntegrityCheck::fieldsOf(std::string_view raw, const std::vector<int>& fields) const {
    std::string key;
    for (int f : fields) key.append(raw.substr(size_t(offsets_[size_t(f)]), size_t(schema_.fields[size_t(f)].width())));
    return key;
}

std::string IntegrityCheck::describe(std::string_view raw, const std::vector<int>& fields) const {
    std::string s;
    for (int f : fields) {
        const Field& field = schema_.fields[size_t(f)];
        const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) + offsets_[size_t(f)];
        s += (s.empty() ? "" : ", ") + field.name + " = " + describeValue(decodeField(field, p, codec_));
    }
    return s;
}

// Opened once; its keys read again whenever its files changed since they were read.
IntegrityCheck::Other& IntegrityCheck::other(const Reference& r) const {
    Other& o = opened(r);
    // The scope is opened before the generation is compared, so that the comparison and the
    // reading below work on the same state of the files.
    Table::ReadScope scope(*o.table);
    if (o.loaded && o.generation == o.table->generation()) return o;
    const auto& offsets = o.table->offsets();
    o.keys.clear();
    for (int64_t k = 0; k < o.table->recordCount(); ++k) {
        const std::string_view raw = o.table->rawRecord(k);
        std::string key;
        for (size_t i = 0; i < o.fieldNumbers.size(); ++i)
            key.append(raw.substr(size_t(offsets[size_t(o.fieldNumbers[i])]), size_t(o.fields[i].width())));
        o.keys.insert(std::move(key));
    }
    // Generation and flag are set after the loop. If reading a record throws, the half-filled set
    // still counts as out of date and the next call starts over.
    o.generation = o.table->generation();
    o.loaded = true;
    return o;
}

IntegrityCheck::Other& IntegrityCheck::opened(const Reference& r) const {
    // The rule's address is the map key, which works because integrity_ is not changed after
    // construction. If opening fails, the slot stays null and the next call tries again.
    auto& slot = others_[&r];
    if (slot) return *slot;
    const auto path = lookupTablePath(db_, r.otherTable);
    if (!path)
        throw ValidityError(db_.filename().string() + ": 参照整合性「" + r.name + "」のテーブル " + r.otherTable +
                            " が見つかりません（" + file_ + " の規則）");
    auto o = std::make_unique<Other>();
    o->table = std::make_unique<Table>(*path, context_);
    // A rule where this table is the child reads the parent's key fields, and the other way.
    const bool toParent = &r >= integrity_.parents.data() && &r < integrity_.parents.data() + integrity_.parents.size();
    o->fieldNumbers = toParent ? r.parentFields : r.childFields;
    bool text = false;
    for (int f : o->fieldNumbers) {
        o->fields.push_back(o->table->schema().fields.at(size_t(f)));
        text = text || o->fields.back().type == FieldType::Alpha;
    }
    o->collation = Collation::forHeader(o->table->header()).value_or(Collation::bytes());
    // Only a parent can be searched by key. If its key holds an Alpha field, the table must also
    // sort as ASCII: a search by bytes in another order could miss a record that exists.
    o->byKey = toParent && (!text || o->table->header().sortsAsAscii());
    slot = std::move(o);
    return *slot;
}

// A parent's key is its first fields, so its records are found by key through its .PX when
// their order is the order of the key's bytes; otherwise among all the keys read once.
bool IntegrityCheck::parentHas(const Reference& r, const std::string& key) const {
    Other& o = opened(r);
    if (!o.byKey) return other(r).keys.count(key) != 0;
    Table::ReadScope scope(*o.table);
    const int64_t i = o.table->keyBound(key, true);
    // The bound is just a place to look: it may lie past the last record, or on a record with a
    // different key, so the range is tested first and then the key's bytes.
    return i < o.table->recordCount() && o.table->rawRecord(i).substr(0, key.size()) == key;
}

// Under a sort order other than byte order a child may spell a key otherwise than its parent;
// any key that the order cannot tell apart from this one counts as holding it.
bool IntegrityCheck::childHolds(const Reference& r, const std::string& key) const {
    if (blank(key)) return false;  // no child names a blank key
    const Other& o = other(r);
    if (o.keys.count(key)) return true;
    if (o.collation.isByteOrder()) return false;
    // Reached when the exact bytes were not found and the order is not byte order, so the cost of
    // comparing every key is paid only then. A comparison the collation cannot settle counts as a
    // match, which errs towards refusing the change.
    for (const auto& k : o.keys) {
        if (blank(k)) continue;
        const Collation::Result c = o.collation.compareKeys(o.fields, k, key);
        if (c.unknown || c.order == 0) return true;
    }
    return false;
}

void IntegrityCheck::refuse(const Reference& r, const std::vector<int>& fields, const std::string& why) const {
    throw ValidityError(db_.filename().string() + ": フィールド" + fieldNames(schema_, fields) + ": 参照整合性「" +
                        r.name + "」: " + why + "（" + file_ + " の規則）");
}

// Two directions are covered: the record's own foreign keys must find a parent, and a changed key
// must not strand children. Each key is noted after its test passes, so a refused one leaves no
// note for its rule, though notes from rules tested earlier remain.
void IntegrityCheck::check(std::string_view raw, const std::string* old) const {
    for (const auto& r : integrity_.parents) {
        const std::string key = fieldsOf(raw, r.childFields);
        // A blank foreign key names no parent, so it needs none.
        if (blank(key) || (old && fieldsOf(*old, r.childFields) == key)) continue;
        if (!parentHas(r, key))
            refuse(r, r.childFields,
                   "値 " + describe(raw, r.childFields) + " のレコードが親テーブル " + r.otherTable + " にありません");
        needed_[size_t(&r - integrity_.parents.data())].insert(key);
    }
    // A new record takes no key away, so the child rules concern changes alone.
    if (!old) return;
    for (const auto& r : integrity_.children) {
        const std::string key = fieldsOf(*old, r.parentFields);
        if (fieldsOf(raw, r.parentFields) == key) continue;
        // Changing key 7 to 8 throws here if a child holds 7. If none does, 7 goes into this
        // rule's set and recheck asks again at commit.
        if (childHolds(r, key)) refuseKeyChange(r, *old);
        takenAway_[size_t(&r - integrity_.children.data())].insert(key);
    }
}

// Cascading would change the child table in the same step as this one, and a commit here
// journals one table only: refused, so that the two never disagree.
void IntegrityCheck::refuseKeyChange(const Reference& r, std::string_view old) const {
    refuse(r, r.parentFields,
           "子テーブル " + r.otherTable + " のレコードがキー " + describe(old, r.parentFields) + " を使っています。" +
               (r.cascade ? "更新規則は「連鎖」ですが、このバージョンは親と子のテーブルを一度に変更できないため、"
                            "キーを変更できません"
                          : "更新規則は「禁止」のため、キーを変更できません"));
}

void IntegrityCheck::refuseRemoval(const Reference& r, std::string_view old) const {
    refuse(r, r.parentFields,
           "子テーブル " + r.otherTable + " のレコードがキー " + describe(old, r.parentFields) +
               " を使っているため、削除できません");
}

// Tests the child rules alone, since a record that goes away needs no parent. The key is noted for
// recheck just as for a changed key.
void IntegrityCheck::checkRemoval(std::string_view old) const {
    for (const auto& r : integrity_.children) {
        const std::string key = fieldsOf(old, r.parentFields);
        if (childHolds(r, key)) refuseRemoval(r, old);
        takenAway_[size_t(&r - integrity_.children.data())].insert(key);
    }
}

// Asks the same questions as the first checks, through the same helpers, which look at the other
// tables' current state. The notes are left as they are; emptying them is up to committed().
void IntegrityCheck::recheck() const {
    for (size_t i = 0; i < integrity_.parents.size(); ++i) {
        const Reference& r = integrity_.parents[i];
        for (const auto& key : needed_[i])
            if (!parentHas(r, key))
                refuse(r, r.childFields,
                       "値 " + describe(asRecord(key, r.childFields), r.childFields) + " のレコードが親テーブル " +
                           r.otherTable + " から、この変更の確定の前に削除されました");
    }
    for (size_t i = 0; i < integrity_.children.size(); ++i) {
        const Reference& r = integrity_.children[i];
        for (const auto& key : takenAway_[i])
            if (childHolds(r, key))
                refuse(r, r.parentFields,
                       "子テーブル " + r.otherTable + " に、この変更の確定の前にキー " +
                           describe(asRecord(key, r.parentFields), r.parentFields) +
                           " を使うレコードが加わりました。キーを変更・削除できません");
    }
}

void IntegrityCheck::committed() const {
    // Empties the sets but keeps their number, because they are indexed by rule position for the
    // next changes.
    for (auto& keys : needed_) keys.clear();
    for (auto& keys : takenAway_) keys.clear();
}

// Key bytes of `fields` laid out as a record of this table, to be told by the fields' values.
std::string IntegrityCheck::asRecord(const std::string& key, const std::vector<int>& fields) const {
    int size = 0;
    // The record reaches to the furthest field end: fields at offsets 0 and 4 with widths 4 and 10
    // give 14 bytes.
    for (size_t i = 0; i < schema_.fields.size(); ++i) size = std::max(size, offsets_[i] + schema_.fields[i].width());
    std::string raw(size_t(size), '\0');
    size_t at = 0;
    for (int f : fields) {
        const size_t width = size_t(schema_.fields[size_t(f)].width());
        raw.replace(size_t(offsets_[size_t(f)]), width, key, at, width);
        at += width;
    }
    return raw;
}

}  // namespace pdx

namespace pdx {

// Reports every orphan through `problem` instead of stopping at the first. One pass over the
// records settles the parent rules and collects this table's keys; the child rules wait for the
// second part, as a key can be called missing only after the last record is seen.
void IntegrityCheck::findOrphans(const Table& own, const std::function<void(const std::string&)>& problem) const {
    Table::ReadScope scope(own);
    std::vector<std::set<std::string>> ownKeys(integrity_.children.size());
    for (int64_t k = 0; k < own.recordCount(); ++k) {
        const std::string raw(own.rawRecord(k));
        for (const auto& r : integrity_.parents) {
            const std::string key = fieldsOf(raw, r.childFields);
            if (!blank(key) && !parentHas(r, key))
                problem("参照整合性「" + r.name + "」: レコード " + std::to_string(k + 1) + " の " +
                        describe(raw, r.childFields) + " が親テーブル " + r.otherTable + " にありません");
        }
        for (size_t i = 0; i < integrity_.children.size(); ++i)
            ownKeys[i].insert(fieldsOf(raw, integrity_.children[i].parentFields));
    }
    for (size_t i = 0; i < integrity_.children.size(); ++i) {
        const Reference& r = integrity_.children[i];
        // The keys come from a set, so a missing key is reported once however many child records
        // share it. No child record number is known here, so the message gives the key's values.
        for (const auto& key : other(r).keys) {
            if (blank(key) || ownKeys[i].count(key)) continue;
            const std::string raw = asRecord(key, r.parentFields);
            problem("参照整合性「" + r.name + "」: 子テーブル " + r.otherTable + " のレコードが使うキー " +
                    describe(raw, r.parentFields) + " がこのテーブルにありません");
        }
    }
}

}  // namespace pdx
