/*
 * Turns a table's .VAL file into ValidityRules and holds records to them. readValidity walks the
 * entries with one cursor, whose final position must agree with the offsets in the header.
 * unenforceableRule then tells a caller beforehand what cannot be kept, and ValidityCheck applies
 * the rules to the raw bytes of a record. Its check stops at the first broken rule while breaches
 * collects them, both through fieldBreaches. Pictures are parsed into a tree of items and matched
 * by following the text positions that can be reached. Lookup values are read on first use and
 * kept, and referential integrity is handed to an IntegrityCheck.
 */
#include "engine/paradox/rules/validity.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/error.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/rules/picture_forms.h"
#include "engine/paradox/table/collation.h"
#include "engine/paradox/table/table.h"
#include "engine/text/ascii.h"
#include "engine/text/codepage.h"
#include "engine/text/utf8.h"

namespace pdx {
namespace {

namespace val {
constexpr size_t EntryCount = 0x02, FieldList = 0x09, Integrity = 0x0D, FirstEntry = 0x35;
// Offsets from the start of an entry. The values begin at EntrySize, and where each one lies
// depends on which rules come before it.
constexpr size_t Field = 0x00, PictureSize = 0x01, Required = 0x02, LookupKind = 0x03, Lookup = 0x04, Reserved = 0x08,
                 Minimum = 0x0C, Maximum = 0x10, Default = 0x14, Picture = 0x18, EntrySize = 0x1C;
constexpr size_t LookupNameSize = 80, TableNameSize = 79;
}  // namespace val

// Bounds-checked access to the bytes of the file. It keeps a reference to the string, so the
// string must outlive it, as must the pointers it hands out.
class Reader {
public:
    Reader(const std::string& bytes, const std::filesystem::path& file) : b_(bytes), name_(file.filename().string()) {}
    const uint8_t* at(size_t offset, size_t n, const char* what) const {
        // Subtracting avoids the wrap-around that offset + n could have, and the first test keeps
        // the subtraction from going below zero. In a file of 100 bytes, 28 bytes at offset 90
        // fail because 28 > 10.
        if (offset > b_.size() || n > b_.size() - offset)
            throw FormatError(name_ + ": " + "オフセット " + std::to_string(offset) + " の" + what +
                              "がファイルの終わりを越えています");
        return reinterpret_cast<const uint8_t*>(b_.data()) + offset;
    }
    [[noreturn]] void bad(const std::string& what) const { throw FormatError(name_ + ": " + what); }

private:
    const std::string& b_;
    std::string name_;
};

bool present(const uint8_t* entry, size_t slot) {
    return le32(entry + slot) != 0;
}

// The field list at the end must describe the table's fields, or the rules belong to another
// shape of the table.
void checkFieldList(const Reader& r, size_t at, const TableHeader& h) {
    const size_t n = le16(r.at(at, 2, "フィールド一覧"));
    // Checked before n is used for any offset, so the two arrays below are as long as the schema's
    // list of fields.
    if (n != h.schema.fields.size())
        r.bad("フィールド一覧のフィールドは " + std::to_string(n) + " 個ですが、テーブルには " +
              std::to_string(h.schema.fields.size()) + " 個です");
    // The ids begin after the count and four bytes that are not examined. With n = 3 they take at
    // + 6 to at + 11, and the type and size pairs at + 12 to at + 17.
    const uint8_t* numbers = r.at(at + 6, 2 * n, "フィールド番号");
    const uint8_t* types = r.at(at + 6 + 2 * n, 2 * n, "フィールドの型");
    for (size_t i = 0; i < n; ++i) {
        const Field& f = h.schema.fields[i];
        // An id only has to be non-zero, as ids need not follow the order of the fields; the type
        // and size must match position by position.
        if (le16(numbers + 2 * i) == 0 || types[2 * i] != uint8_t(f.type) || types[2 * i + 1] != f.sizeByte)
            r.bad("フィールド一覧の " + std::to_string(i + 1) + " 番目がテーブルのフィールド「" + f.name +
                  "」と合いません");
    }
}

}  // namespace

std::vector<std::filesystem::path> validityFilesOf(const std::filesystem::path& db) {
    std::vector<std::filesystem::path> found;
    for (const auto& p : companionFiles(db))
        if (text::equalIgnoreCase(p.extension().string(), ".VAL")) found.push_back(p);
    std::sort(found.begin(), found.end());
    return found;
}

ValidityRules readValidity(const std::filesystem::path& file, const TableHeader& h) {
    std::string bytes;
    {
        std::FILE* f = std::fopen(file.c_str(), "rb");
        if (!f) throw IoError(file.string() + ": 開けません: " + std::strerror(errno));
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        // fread returns 0 both at the end of the file and on an error, so the stream has to be
        // asked before it is closed.
        const bool failed = std::ferror(f);
        std::fclose(f);
        if (failed) throw IoError(file.string() + ": 読めません");
    }
    Reader r(bytes, file);
    ValidityRules rules;
    rules.file = file;
    const size_t count = *r.at(val::EntryCount, 1, "見出し");
    const size_t fieldList = le32(r.at(val::FieldList, 4, "見出し"));
    const size_t integrity = le32(r.at(val::Integrity, 4, "見出し"));
    // Comes before the entries because the length of their values is taken from the schema: with
    // another shape of table the cursor would cut them in the wrong places.
    checkFieldList(r, fieldList, h);
    size_t at = val::FirstEntry;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = r.at(at, val::EntrySize, "フィールドの規則");
        FieldRule rule;
        rule.field = e[val::Field];
        // The other functions index the schema with rule.field without testing it again, so they
        // depend on this check. The message counts fields from 1.
        if (size_t(rule.field) >= h.schema.fields.size())
            r.bad(std::to_string(i + 1) + " 番目の規則が、テーブルにない " + std::to_string(rule.field + 1) +
                  " 番目のフィールドのものです");
        const Field& f = h.schema.fields[size_t(rule.field)];
        // Unknown marks are refused, since passing over them would mean enforcing only part of
        // what the file asks.
        if (e[val::Required] > 1 || present(e, val::Reserved))
            r.bad("フィールド「" + f.name + "」の規則に、このバージョンの知らない印があります");
        rule.required = e[val::Required] == 1;
        rule.lookupKind = e[val::LookupKind];
        at += val::EntrySize;
        const size_t width = size_t(f.width());
        // Takes one value as wide as the field and moves the cursor past it, so the calls below
        // must stay in file order. For the first entry at 0x35, a field of 8 bytes with a minimum
        // and a default has them at 0x51 and 0x59, and the next entry starts at 0x61.
        auto value = [&](const char* what) {
            std::string v(reinterpret_cast<const char*>(r.at(at, width, what)), width);
            at += width;
            return v;
        };
        if (present(e, val::Minimum)) rule.minimum = value("最小値");
        if (present(e, val::Maximum)) rule.maximum = value("最大値");
        if (present(e, val::Default)) rule.defaultValue = value("既定値");
        if (present(e, val::Lookup)) {
            const char* name = reinterpret_cast<const char*>(r.at(at, val::LookupNameSize, "参照表の名前"));
            // A name that fills all 80 bytes has no NUL, hence the bounded length. The cursor
            // moves by the full slot however short the name is.
            rule.lookupTable = std::string(name, strnlen(name, val::LookupNameSize));
            at += val::LookupNameSize;
        } else if (rule.lookupKind != 0) {
            r.bad("フィールド「" + f.name + "」の規則に、参照表の種類があるのに参照表がありません");
        }
        if (present(e, val::Picture)) {
            const size_t size = e[val::PictureSize];
            const char* p = reinterpret_cast<const char*>(r.at(at, size, "書式"));
            // The size counts the NUL, so 5 bytes hold a picture of 4 characters. Zero is tested
            // first because size - 1 would wrap. A size of 1 gives an empty picture, which the
            // rest of the code treats as no picture.
            if (size == 0 || p[size - 1] != '\0') r.bad("フィールド「" + f.name + "」の書式が終わっていません");
            rule.picture = std::string(p, size - 1);
            at += size;
        }
        rules.fields.push_back(std::move(rule));
    }
    // Without referential integrity its offset is 0 and the entries run up to the field list.
    const size_t end = integrity ? integrity : fieldList;
    // The entries must end exactly where the header says. This catches a value that was missed or
    // read with a wrong width, and an integrity offset that lies behind the field list.
    if (at != end || end > fieldList)
        r.bad("フィールドの規則がオフセット " + std::to_string(at) + " で終わっていますが、見出しでは " +
              std::to_string(end) + " です");
    // An integrity offset equal to that of the field list leaves no bytes between them and counts
    // as no integrity, just like 0.
    rules.referentialIntegrity = end != fieldList;
    if (rules.referentialIntegrity) rules.integrity = readIntegrity(bytes, end, fieldList, h, file.filename().string());
    return rules;
}

// --- pictures ---------------------------------------------------------------------------

std::u32string toCodePoints(std::string_view utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        size_t n = text::utf8Sequence(utf8, i, cp);
        // A length of 0 means no valid sequence starts here; going on would also leave i where it
        // is for ever.
        if (n == 0) throw ValueError("文字列が UTF-8 ではありません");
        out.push_back(cp);
        i += n;
    }
    return out;
}

namespace {

// Decided by code point ranges alone, independent of the locale: ASCII, accented Latin without the
// multiplication and division signs (0xD7, 0xF7), Greek and Cyrillic, kana, and CJK ideographs.
bool isLetter(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c >= 0xC0 && c <= 0x24F) return c != 0xD7 && c != 0xF7;
    return (c >= 0x370 && c <= 0x52F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF);
}

// Letters outside these ranges count as not lowercase. A kana such as U+304B is therefore a letter
// that is not lowercase, and fits both & and !.
bool isLowercase(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7) || (c >= 0x430 && c <= 0x45F) ||
           (c >= 0x3B1 && c <= 0x3C9);
}

// A parsed picture: a sequence of items, each a class of one character, a literal, or a group
// of choices (optional or not), possibly repeated.
struct Item {
    enum Kind { Digit, Letter, Upper, Any, AnyUpper, Literal, Group } kind = Literal;
    char32_t literal = 0;
    std::vector<std::vector<Item>> choices;  // Group
    bool optional = false;                   // Group from [ ]
    // "*3#" gives 3 and "*#" gives -1. "*0#" gives 0, which matches only the empty string.
    int repeat = 1;                          // -1: any number of times
};
using Sequence = std::vector<Item>;

// Recursive descent over one shared cursor, i_: a sequence reads items, a bracket item reads its
// choices, and each choice is again a sequence. It holds a view, so the picture must outlive the
// parser.
class PictureParser {
public:
    explicit PictureParser(std::u32string_view p) : p_(p) {}
    Sequence parse() {
        Sequence s = sequence();
        // A sequence also stops at a comma or a closing bracket. At the top level nothing is open
        // to take it, so "a,b" is refused at character 2.
        if (i_ != p_.size()) fail();
        return s;
    }

private:
    [[noreturn]] void fail() const { throw ValueError("書式の " + std::to_string(i_ + 1) + " 文字目を読み取れません"); }
    Sequence sequence() {
        Sequence s;
        while (i_ < p_.size() && p_[i_] != ',' && p_[i_] != ']' && p_[i_] != '}') s.push_back(item());
        return s;
    }
    std::vector<Sequence> choices(char32_t close) {
        // Called with the opening bracket already consumed. A choice may be empty: "{a,}" accepts
        // an "a" or nothing.
        std::vector<Sequence> c{sequence()};
        while (i_ < p_.size() && p_[i_] == ',') {
            ++i_;
            c.push_back(sequence());
        }
        // The bracket must be of the kind that was opened, so "[a}" fails here, as does a picture
        // that ends inside a group.
        if (i_ >= p_.size() || p_[i_] != close) fail();
        ++i_;
        return c;
    }
    Item item() {
        Item it;
        // Callers make sure a character is left; there is no check here.
        const char32_t c = p_[i_++];
        switch (c) {
            case '#':
                it.kind = Item::Digit;
                break;
            case '?':
                it.kind = Item::Letter;
                break;
            case '&':
                it.kind = Item::Upper;
                break;
            case '@':
                it.kind = Item::Any;
                break;
            case '!':
                it.kind = Item::AnyUpper;
                break;
            case ';':
                if (i_ >= p_.size()) fail();
                it.literal = p_[i_++];
                break;
            case '[':
                it.kind = Item::Group;
                it.optional = true;
                it.choices = choices(']');
                break;
            case '{':
                it.kind = Item::Group;
                it.choices = choices('}');
                break;
            case '*': {
                int n = 0;
                bool counted = false;
                // Every digit after the star belongs to the count: "*12" is a count of 12 with
                // nothing to repeat and fails below. A digit to be repeated is written with the
                // escape, as in "*;5".
                while (i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '9') {
                    n = n * 10 + int(p_[i_++] - '0');
                    counted = true;
                    // Tested after each digit, so a long row of digits cannot overflow n.
                    if (n > 255) fail();
                }
                if (i_ >= p_.size()) fail();
                it = item();
                // Set after the assignment above, which replaces the whole item including its
                // repeat.
                it.repeat = counted ? n : -1;
                break;
            }
            default:
                it.literal = c;
        }
        return it;
    }

    std::u32string_view p_;
    size_t i_ = 0;
};

bool fitsOne(const Item& it, char32_t c) {
    switch (it.kind) {
        case Item::Digit:
            return c >= '0' && c <= '9';
        case Item::Letter:
            return isLetter(c);
        case Item::Upper:
            return isLetter(c) && !isLowercase(c);
        case Item::Any:
            return true;
        case Item::AnyUpper:
            return !isLowercase(c);
        case Item::Literal:
            return c == it.literal;
        case Item::Group:
            // A group can take more or less than one character, so once handles it before this
            // function is reached.
            return false;
    }
    return false;
}

// Every position where matching `s` from item `k` at text position `at` can end.
void ends(const Sequence& s, size_t k, std::u32string_view t, size_t at, std::vector<size_t>& out, int depth);

// Positions after one occurrence of `it` at `at`.
std::vector<size_t> once(const Item& it, std::u32string_view t, size_t at, int depth) {
    std::vector<size_t> r;
    if (it.kind != Item::Group) {
        if (at < t.size() && fitsOne(it, t[at])) r.push_back(at + 1);
        return r;
    }
    // Different choices may end at the same position and so add it twice; the callers put the
    // results into sets.
    for (const auto& choice : it.choices) ends(choice, 0, t, at, r, depth + 1);
    // Leaving out an optional group is an occurrence that takes no text.
    if (it.optional) r.push_back(at);
    return r;
}

void ends(const Sequence& s, size_t k, std::u32string_view t, size_t at, std::vector<size_t>& out, int depth) {
    // Depth grows with nested groups only; moving on to the next item of a sequence passes it on
    // unchanged.
    if (depth > 64) throw ValueError("書式の入れ子が深すぎます");
    if (k == s.size()) {
        out.push_back(at);
        return;
    }
    const Item& it = s[k];
    std::set<size_t> reached{at};
    // After each round the set holds the positions reached by exactly that many occurrences.
    // "*2[a]" on "aa" goes from {0} to {0,1} to {0,1,2}. A count of 0 leaves the start itself, and
    // an empty set means the item cannot match.
    if (it.repeat >= 0) {
        for (int n = 0; n < it.repeat && !reached.empty(); ++n) {
            std::set<size_t> next;
            for (size_t p : reached)
                for (size_t q : once(it, t, p, depth)) next.insert(q);
            reached = std::move(next);
        }
    } else {
        // Any number of times: every position a run of occurrences reaches, each one taking
        // at least a character so that the run ends.
        std::vector<size_t> frontier{at};
        while (!frontier.empty()) {
            size_t p = frontier.back();
            frontier.pop_back();
            // The insertion lets each position into the frontier only once, which bounds the work
            // by the length of the text. The start stays in the set, so zero occurrences also
            // match.
            for (size_t q : once(it, t, p, depth))
                if (q > p && reached.insert(q).second) frontier.push_back(q);
        }
    }
    for (size_t p : reached) ends(s, k + 1, t, p, out, depth);
}

}  // namespace

bool fitsPicture(std::u32string_view text, std::u32string_view picture) {
    const Sequence s = PictureParser(picture).parse();
    std::vector<size_t> out;
    ends(s, 0, text, 0, out, 0);
    // The whole text has to be used up. "12" against "#" can only end at 1, not at 2, and does not
    // fit. An empty text fits a picture that can match nothing, such as "[#]".
    return std::find(out.begin(), out.end(), text.size()) != out.end();
}

bool hasTypedPicture(FieldType t) {
    return t == FieldType::Alpha || t == FieldType::Date || t == FieldType::Time || t == FieldType::Timestamp;
}

// --- what cannot be enforced ---------------------------------------------------------------

std::string unenforceableRule(const ValidityRules& rules, const TableHeader& h, const std::filesystem::path& db,
                              const EngineContext& context) {
    const std::string file = rules.file.filename().string();
    if (auto why = unenforceableIntegrity(rules.integrity, h, db, file, context); !why.empty()) return why;
    for (const auto& r : rules.fields) {
        const Field& f = h.schema.fields[size_t(r.field)];
        const std::string where = file + " のフィールド「" + f.name + "」: ";
        if (!r.picture.empty() && !hasTypedPicture(f.type))
            return where + fieldTypeName(f.type) + " のフィールドの書式「" + r.picture +
                   "」の規則は、このバージョンでは守れません";
        if (isBlobType(f.type) && (r.minimum || r.maximum || r.defaultValue || !r.lookupTable.empty()))
            return where + "メモ・バイナリのフィールドの規則は、このバージョンでは守れません";
        if (!r.lookupTable.empty() && !lookupTablePath(db, r.lookupTable))
            return where + "参照表「" + r.lookupTable + "」がフォルダにありません";
        if (!r.picture.empty()) {
            try {
                // The result does not matter: the call makes the picture parse now, so that a
                // malformed one is reported here and not when the first record is checked.
                fitsPicture(U"", toCodePoints(r.picture));
            } catch (const ValueError& e) {
                return where + "書式「" + r.picture + "」の規則を守れません: " + e.what();
            }
        }
    }
    return {};
}

std::optional<std::filesystem::path> lookupTablePath(const std::filesystem::path& db, const std::string& stored) {
    // Cuts off everything up to the last separator, so "C:\DATA\CITY.DB" and "A:CITY.DB" both give
    // "CITY.DB". A name that ends in a separator leaves nothing to look for.
    const size_t slash = stored.find_last_of("\\/:");
    const std::string name = slash == std::string::npos ? stored : stored.substr(slash + 1);
    if (name.empty()) return std::nullopt;
    // A bare file name has an empty parent path, which cannot be listed as a directory.
    const std::filesystem::path folder = db.parent_path().empty() ? std::filesystem::path(".") : db.parent_path();
    std::error_code ec;
    // The names are compared one by one because the stored case may differ from that on disk. An
    // unreadable folder gives the same answer as a missing table, since errors go to ec and are
    // not thrown.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (text::equalIgnoreCase(it->path().filename().string(), name) && it->is_regular_file(ec)) return it->path();
    return std::nullopt;
}

std::string integrityMembership(const std::filesystem::path& db, const EngineContext& context) {
    const auto val = findCompanion(db, ".VAL");
    if (!val) return {};
    const std::string name = db.filename().string(), file = val->filename().string();
    try {
        // The temporary Table lives until the end of this statement, long enough for readValidity
        // to use its header; the rules are returned by value.
        const ValidityRules rules = readValidity(*val, Table(db, context).header());
        const Integrity& i = rules.integrity;
        if (i.empty()) return {};
        const bool child = !i.parents.empty();
        // Only the first reference is named, and a table that has both parents and children is
        // described as a child.
        const Reference& r = child ? i.parents.front() : i.children.front();
        return name + " は参照整合性「" + r.name + "」（" + file + "）で " + r.otherTable +
               (child ? " の子" : " の親") + "です";
    } catch (const Error&) {
        // A table or rules that cannot be read are still told apart by the offsets alone.
        std::FILE* f = std::fopen(val->c_str(), "rb");
        // Just long enough to hold both offsets, 17 bytes. The zeros keep the le32 below defined
        // when the read falls short.
        uint8_t head[val::Integrity + 4] = {};
        const bool read = f && std::fread(head, 1, sizeof head, f) == sizeof head;
        if (f) std::fclose(f);
        const uint32_t integrity = le32(head + val::Integrity);
        if (read && integrity != 0 && integrity != le32(head + val::FieldList))
            return name + " は参照整合性（" + file + "）に加わっています";
    }
    return {};
}

// --- enforcing ----------------------------------------------------------------------------

ValidityCheck::ValidityCheck(ValidityRules rules, const std::filesystem::path& db, const Schema& schema,
                             const std::vector<int>& offsets, const text::Codec& codec, const Collation& collation,
                             const EngineContext& context)
    : rules_(std::move(rules)),
      db_(db),
      context_(context),
      schema_(schema),
      offsets_(offsets),
      codec_(codec),
      collation_(collation) {
    // One slot for each rule at the same index. lookupValues relies on this, so neither vector may
    // change its size later.
    lookups_.resize(rules_.fields.size());
    // Uses the member, because the parameter was moved from in the initializer list.
    if (!rules_.integrity.empty())
        integrity_ = std::make_unique<IntegrityCheck>(rules_.integrity, db, schema, offsets, codec,
                                                      rules_.file.filename().string(), context_);
}

ValidityCheck::~ValidityCheck() = default;

void ValidityCheck::fillDefaults(std::vector<Value>& values) const {
    for (const auto& r : rules_.fields) {
        // Only a NULL is replaced, so a value the caller gave stays even if it equals nothing the
        // rules allow. Rules for fields beyond the end of values are passed over.
        if (!r.defaultValue || size_t(r.field) >= values.size() || !isNull(values[size_t(r.field)])) continue;
        const Field& f = schema_.fields[size_t(r.field)];
        values[size_t(r.field)] = decodeField(f, reinterpret_cast<const uint8_t*>(r.defaultValue->data()), codec_);
    }
}

void ValidityCheck::check(std::string_view raw, const std::string* old) const {
    std::vector<RuleBreach> broken;
    for (const auto& r : rules_.fields) {
        const size_t at = size_t(offsets_[size_t(r.field)]), width = size_t(schema_.fields[size_t(r.field)].width());
        // Compares stored bytes, so a field that broke its rule before does not block a change to
        // the other fields.
        if (old && std::string_view(*old).substr(at, width) == raw.substr(at, width)) continue;
        fieldBreaches(r, raw.substr(at, width), broken);
        // The undecided flag is not looked at: a record is refused when a rule cannot be decided,
        // too. Throwing at once also means that broken is empty whenever the loop goes on.
        if (!broken.empty()) refuse(r, broken.front().why);
    }
    if (integrity_) integrity_->check(raw, old);
}

void ValidityCheck::checkRemoval(std::string_view old) const {
    if (integrity_) integrity_->checkRemoval(old);
}

std::vector<RuleBreach> ValidityCheck::breaches(std::string_view raw) const {
    std::vector<RuleBreach> broken;
    for (const auto& r : rules_.fields) {
        const size_t at = size_t(offsets_[size_t(r.field)]), width = size_t(schema_.fields[size_t(r.field)].width());
        const std::string_view bytes = raw.substr(at, width);
        const Field& f = schema_.fields[size_t(r.field)];
        try {
            // Decoded only to see whether it throws; fieldBreaches decodes again. That call stays
            // outside the try, so an unreadable lookup table still reaches the caller.
            if (!isBlobType(f.type)) decodeField(f, reinterpret_cast<const uint8_t*>(bytes.data()), codec_);
        } catch (const Error&) {
            continue;  // no value of the field: damage, which the caller reports as such
        }
        fieldBreaches(r, bytes, broken);
    }
    return broken;
}

void ValidityCheck::recheck() const {
    if (integrity_) integrity_->recheck();
}

void ValidityCheck::committed() const {
    if (integrity_) integrity_->committed();
}

void ValidityCheck::refuse(const FieldRule& rule, const std::string& why) const {
    throw ValidityError(db_.filename().string() + ": フィールド「" + schema_.fields[size_t(rule.field)].name +
                        "」: " + why + "（" + rules_.file.filename().string() + " の規則）");
}

void ValidityCheck::fieldBreaches(const FieldRule& r, std::string_view bytes, std::vector<RuleBreach>& out) const {
    const Field& f = schema_.fields[size_t(r.field)];
    auto broken = [&](const char* rule, const std::string& why, bool undecided = false) {
        out.push_back({r.field, rule, std::string(rule) + "の規則: " + why, undecided});
    };
    // A field is NULL when all its bytes are zero. NULL can break only the required rule, so a
    // minimum or a lookup does not make a field mandatory.
    const bool null = bytes.find_first_not_of('\0') == std::string_view::npos;
    if (null) {
        if (r.required) broken("必須", "値が入力されていません");
        return;
    }
    // A blob's record bytes are only where the value is; the rules on its value are refused
    // (unenforceableRule), so "required" is all there is to check.
    if (isBlobType(f.type)) return;
    const Value v = decodeField(f, reinterpret_cast<const uint8_t*>(bytes.data()), codec_);
    // forbidden is the order of value against limit that breaks the rule: with a minimum of 10,
    // the value 5 compares as -1 and is refused, while 10 itself passes. The comparison works on
    // the raw bytes; the decoded values are for the messages.
    auto bound = [&](const std::optional<std::string>& limit, int forbidden, const char* rule, const char* how) {
        if (!limit) return;
        Collation::Result c = collation_.compareField(f.type, bytes, *limit);
        const Value l = decodeField(f, reinterpret_cast<const uint8_t*>(limit->data()), codec_);
        if (c.unknown)
            broken(rule,
                   "値 " + describeValue(v) + " と " + describeValue(l) + " の大小を並び順「" + collation_.name() +
                       "」で決められません",
                   true);
        else if (c.order == forbidden)
            broken(rule, "値 " + describeValue(v) + " は" + rule + " " + describeValue(l) + how);
    };
    bound(r.minimum, -1, "最小値", " より小さい値です");
    bound(r.maximum, 1, "最大値", " より大きい値です");
    if (!r.picture.empty() && hasTypedPicture(f.type)) {
        // The picture is stored in the table's code page and must be UTF-8 before it is split into
        // code points.
        const std::string picture = codec_.toUtf8(r.picture);
        const std::u32string shape = toCodePoints(picture);
        // Text is checked as it is; a date or a time as any of the forms it may be typed in.
        const std::vector<std::string> typed =
            f.type == FieldType::Alpha ? std::vector<std::string>{std::get<std::string>(v)} : typedForms(v);
        // One fitting form is enough.
        const bool fits = std::any_of(typed.begin(), typed.end(),
                                      [&](const std::string& t) { return fitsPicture(toCodePoints(t), shape); });
        if (!fits) broken("書式", "値 " + describeValue(v) + " は書式「" + picture + "」に合いません");
    }
    if (!r.lookupTable.empty()) {
        // Asked before lookupValues, which would throw for a missing table, whereas breaches is to
        // report it as undecided.
        if (!lookupTablePath(db_, r.lookupTable)) {
            broken("参照表", "参照表 " + r.lookupTable + " が見つかりません", true);
            return;
        }
        const auto& allowed = lookupValues(r);
        if (std::find(allowed.begin(), allowed.end(), v) == allowed.end())
            broken("参照表",
                   "値 " + describeValue(v) + " は参照表 " + r.lookupTable + " の最初のフィールドにありません");
    }
}

const std::vector<Value>& ValidityCheck::lookupValues(const FieldRule& r) const {
    // The index comes from the address, so r has to be an element of rules_.fields itself; a copy
    // would give a meaningless index.
    const size_t i = size_t(&r - rules_.fields.data());
    if (lookups_[i]) return *lookups_[i];
    const auto path = lookupTablePath(db_, r.lookupTable);
    if (!path) refuse(r, "参照表 " + r.lookupTable + " が見つかりません");
    Table t(*path, context_);
    Table::ReadScope scope(t);
    std::vector<Value> values;
    // Field 0 of every record. The values stay for the life of this object, so later changes to
    // the lookup table are not seen.
    for (int64_t k = 0; k < t.recordCount(); ++k) values.push_back(t.value(k, 0));
    lookups_[i] = std::move(values);
    return *lookups_[i];
}

}  // namespace pdx
