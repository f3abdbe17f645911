#pragma once
// The exact digits of the BCD values a statement read.
//
// SQL sees a BCD value as a REAL, so that comparisons, ORDER BY and arithmetic stay numeric
// (as text, `b > 0.1` would hold for every row: SQLite orders any text after any number). A
// double keeps about 17 digits, a BCD field up to 32. So the virtual table notes each BCD value
// it hands out, under its table, its field and the double it became, and a result column that
// is such a field as it is (not an expression of it) shows the noted text in place of the
// double. Which record a result row came from is not known at that point: when two different
// texts of one field became the same double, that double is shown as it is.
//
// Notes are kept from the start of a result to its end; past kMaxNotes values a value not
// noted yet is no longer noted (it is then shown as the double), which bounds the memory of a
// scan over a very large table.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace pdx::sql {

class ExactDecimals {
public:
    static constexpr size_t kMaxNotes = size_t(1) << 20;

    // The texts of one field, by the bits of the double each became. An empty text marks a
    // double that more than one text became.
    class Field {
    public:
        explicit Field(ExactDecimals& owner) : owner_(owner) {}
        void note(double value, std::string_view text);
        // The one text noted for `value`, or nullptr.
        const std::string* find(double value) const;

    private:
        friend class ExactDecimals;
        ExactDecimals& owner_;
        std::unordered_map<uint64_t, std::string> texts_;
    };

    // The notes of `table`.`field` (names as SQL declares them); the reference stays valid as
    // long as this object.
    Field& field(const std::string& table, const std::string& field);
    // nullptr when nothing was ever noted for that field.
    const Field* find(const std::string& table, const std::string& field) const;
    // Forgets every value noted (a new result begins).
    void clear();

private:
    std::map<std::pair<std::string, std::string>, std::unique_ptr<Field>> fields_;
    size_t notes_ = 0;
};

}  // namespace pdx::sql
