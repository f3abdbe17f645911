#pragma once
// The order of text keys under a table's sort order.
//
// The engine compares encoded keys byte by byte; every non-text field's encoding sorts like its
// values. Text (Alpha) follows the table's sort order. Only sort orders whose order has been
// reproduced on tables written by the programs that made them are known here, and each only as
// far as that evidence goes: for each, the kinds of characters whose order among themselves (or
// against one another) the stored tables show to be the order of their bytes. Two keys whose
// first differing text characters fall outside those kinds are not compared at all: the
// comparison reports that it cannot tell, and the caller refuses the change.
//
// A key that is a prefix of another (the end of its text against any character) sorts first
// under every sort order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox/format/field.h"

namespace pdx {
struct TableHeader;

class Collation {
public:
    // The collation of a table's keys; nullopt when its sort order is not one known here.
    static std::optional<Collation> forHeader(const TableHeader& header);
    // A known sort order by name (case as stored, compared ignoring ASCII case).
    static std::optional<Collation> named(std::string_view sortOrderName);
    // Byte order throughout: "ascii", and sort order 0 without a name.
    static Collation bytes();

    const std::string& name() const { return name_; }
    bool isByteOrder() const { return pairs_.empty(); }
    // Whether a case-insensitive index of this sort order is known to capitalise a..z alone
    // and keep every byte above 0x7F as it is.
    bool capitalizesOnlyAscii() const { return asciiCapitalsOnly_; }

    // Two characters whose order under this sort order is not known.
    struct Unknown {
        uint8_t a = 0, b = 0;
    };
    struct Result {
        int order = 0;                   // <0, 0, >0 when known
        std::optional<Unknown> unknown;  // set when the order cannot be told
    };
    // Compares the bytes of one field of type `type` as the sort order does.
    Result compareField(FieldType type, std::string_view a, std::string_view b) const;
    // Compares key bytes made of `fields` laid out one after another (a .DB record's key, an
    // index entry); `a` and `b` hold at least the fields' widths.
    Result compareKeys(const std::vector<Field>& fields, std::string_view a, std::string_view b) const;

private:
    Collation(std::string name, int family, std::vector<std::pair<int, int>> pairs, bool asciiCapitalsOnly)
        : name_(std::move(name)), family_(family), pairs_(std::move(pairs)), asciiCapitalsOnly_(asciiCapitalsOnly) {}
    int kindOf(uint8_t byte) const;
    bool known(uint8_t a, uint8_t b) const;

    std::string name_;
    int family_ = 0;                          // how bytes group into kinds (code page of the sort order)
    std::vector<std::pair<int, int>> pairs_;  // kinds known to sort by their bytes; empty: all bytes
    bool asciiCapitalsOnly_ = false;
};

}  // namespace pdx
