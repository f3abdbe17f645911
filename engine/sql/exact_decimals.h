#pragma once
// The exact digits of the BCD values a statement read.
//
// SQL sees a BCD value as a REAL, so that comparisons, ORDER BY and arithmetic stay numeric
// (as text, `b > 0.1` would hold for every row: SQLite orders any text after any number). A
// double keeps about 17 digits, a BCD field up to 32. So while a result that shows a BCD field
// as it is (not an expression of it) is being made, the virtual table notes each value of that
// field it hands out, by the double it became, and the result shows the noted text in place of
// the double. Which record a result row came from is not known at that point: when two
// different texts of one field became the same double, that double is shown as it is.
//
// Notes are kept from the start of a result to its end; past kMaxNotes values a value not
// noted yet is no longer noted (it is then shown as the double), which bounds the memory of a
// scan over a very large table. The texts lie in one buffer, found through an open-addressing
// table of the doubles' bits: noting costs no allocation per value.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pdx::sql {

class ExactDecimals {
public:
    static constexpr size_t kMaxNotes = size_t(1) << 22;

    // The texts of one field.
    class Field {
    public:
        explicit Field(ExactDecimals& owner) : owner_(owner) {}
        // Whether the result being made shows this field: its values are noted only then.
        bool wanted() const { return wanted_; }
        void note(double value, std::string_view text);
        // The one text noted for `value`, if there is one.
        std::optional<std::string_view> find(double value) const;

    private:
        friend class ExactDecimals;
        struct Slot {
            uint64_t bits = 0;
            uint32_t offset = 0;
            uint32_t length = 0;  // 0: an empty slot; kShared: more than one text
        };
        static constexpr uint32_t kShared = ~uint32_t(0);
        size_t slotOf(uint64_t bits) const;
        void grow();
        void clear();

        ExactDecimals& owner_;
        bool wanted_ = false;
        std::vector<Slot> slots_;
        size_t used_ = 0;
        size_t last_ = 0;  // the slot noted last: a row is most often shown right after it is read
        std::string texts_;
    };

    // The notes of `table`.`field` (names as SQL declares them); the reference stays valid as
    // long as this object.
    Field& field(const std::string& table, const std::string& field);
    // nullptr when the tables declared no such field.
    Field* find(const std::string& table, const std::string& field);
    // A new result begins: nothing noted, no field wanted.
    void clear();
    // The result shows `field`: note its values.
    static void want(Field& field) { field.wanted_ = true; }

private:
    std::map<std::pair<std::string, std::string>, std::unique_ptr<Field>> fields_;
    size_t notes_ = 0;
};

}  // namespace pdx::sql
