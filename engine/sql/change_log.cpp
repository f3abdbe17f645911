/*
 * Turns each change of a transaction into a flat byte record, pushes it to a Spool, and later
 * reads the records back in the order they were pushed. encode and decode mirror each other field
 * by field, with no field names in between, so an edit to one needs the same edit to the other.
 * The first add creates the spool and clear drops it; replay copies the records it passes on into
 * a second spool, which then takes the first one's place.
 */
#include "engine/sql/change_log.h"

#include <cstring>
#include <string_view>
#include <type_traits>

#include "engine/paradox/journal/spill.h"

namespace pdx::sql {
namespace {

// The bytes only ever go back into this process: native layout is enough.
template <class T>
void put(std::string& out, T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Writes an eight-byte length and then the bytes, so text with zeros or quotes in it needs no
// escaping: "abc" takes 11 bytes.
void putText(std::string& out, std::string_view s) {
    put(out, uint64_t(s.size()));
    out.append(s);
}

// Reads from the front of a view it does not own, so the bytes must outlive it. There is no end
// check: the gets must follow the puts in type and order.
class Reading {
public:
    explicit Reading(std::string_view bytes) : rest_(bytes) {}
    template <class T>
    T get() {
        T v;
        // Fields are packed without padding, so a T may start at any address; memcpy reads it
        // without needing alignment.
        std::memcpy(&v, rest_.data(), sizeof v);
        rest_.remove_prefix(sizeof v);
        return v;
    }
    std::string text() {
        const auto n = size_t(get<uint64_t>());
        std::string s(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return s;
    }

private:
    std::string_view rest_;
};

void putValue(std::string& out, const Value& v) {
    // The tag is the alternative's position in Value, which valueOf uses to choose the type to
    // read.
    put(out, uint8_t(v.index()));
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, std::string>) {
                putText(out, x);
            } else if constexpr (std::is_same_v<T, Decimal>) {
                putText(out, x.text);
            } else if constexpr (std::is_same_v<T, Bytes>) {
                putText(out, x.data);
            } else {
                put(out, x);
            }
        },
        v);
}

// Turns the run-time tag into a compile-time type by counting up: tag 2 is refused by I = 0 and I
// = 1, and I = 2 reads that alternative. A tag past the last alternative gives a default Value and
// reads nothing.
template <size_t I = 0>
Value valueOf(size_t index, Reading& in) {
    if constexpr (I < std::variant_size_v<Value>) {
        if (index != I) return valueOf<I + 1>(index, in);
        using T = std::variant_alternative_t<I, Value>;
        if constexpr (std::is_same_v<T, std::monostate>) return T{};
        else if constexpr (std::is_same_v<T, std::string>) return in.text();
        else if constexpr (std::is_same_v<T, Decimal>) return Decimal{in.text()};
        else if constexpr (std::is_same_v<T, Bytes>) return Bytes{in.text()};
        else return in.get<T>();
    }
    return {};
}

std::string encode(LoggedChange::Kind kind, const std::filesystem::path& table, int64_t index,
                   const std::vector<Value>& values, const std::vector<bool>& keep) {
    std::string out;
    put(out, uint8_t(kind));
    putText(out, table.native());
    put(out, index);
    put(out, uint32_t(values.size()));
    for (const Value& v : values) putValue(out, v);
    put(out, uint32_t(keep.size()));
    for (bool k : keep) put(out, uint8_t(k));
    return out;
}

LoggedChange decode(std::string_view bytes) {
    Reading in(bytes);
    LoggedChange c;
    c.kind = LoggedChange::Kind(in.get<uint8_t>());
    c.table = in.text();
    c.index = in.get<int64_t>();
    c.values.resize(in.get<uint32_t>());
    // The tag is taken while the argument is evaluated, before valueOf reads the payload from the
    // same Reading.
    for (Value& v : c.values) v = valueOf(in.get<uint8_t>(), in);
    c.keep.resize(in.get<uint32_t>());
    for (size_t i = 0; i < c.keep.size(); ++i) c.keep[i] = in.get<uint8_t>() != 0;
    return c;
}

}  // namespace

ChangeLog::ChangeLog(const EngineContext& context) : context_(context) {}

// Defined here because the header only declares Spool, and unique_ptr needs the complete type to
// delete it.
ChangeLog::~ChangeLog() = default;

void ChangeLog::add(LoggedChange::Kind kind, const std::filesystem::path& table, int64_t index,
                    const std::vector<Value>& values, const std::vector<bool>& keep) {
    if (!spool_) {
        folder_ = table.parent_path();
        // Half the budget, because replay has two spools alive at once.
        spool_ = std::make_unique<Spool>(folder_, size_t(context_.memoryBudget / 2), context_);
    }
    spool_->push(encode(kind, table, index, values, keep));
}

uint64_t ChangeLog::size() const {
    return spool_ ? spool_->count() : 0;
}

// With five changes logged and a count of 2, the first two reach `each` and are kept, while the
// other three are visited and dropped. `each` must not add to or clear this log: the spool being
// read is replaced at the end, and anything added to it meanwhile would go with it.
void ChangeLog::replay(uint64_t count, const std::function<void(const LoggedChange&)>& each) {
    if (!spool_) return;
    auto kept = std::make_unique<Spool>(folder_, size_t(context_.memoryBudget / 2), context_);
    uint64_t seen = 0;
    try {
        spool_->forEach([&](std::string_view bytes) {
            if (seen++ >= count) return;
            each(decode(bytes));
            kept->push(bytes);
        });
    } catch (...) {
        clear();
        throw;
    }
    spool_ = std::move(kept);
}

void ChangeLog::clear() {
    spool_.reset();
}

}  // namespace pdx::sql
