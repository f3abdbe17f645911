#include "exact_decimals.h"

#include <cstring>

namespace pdx::sql {
namespace {

uint64_t bitsOf(double d) {
    if (d == 0) d = 0;  // -0.0 and 0.0 are one value to SQL
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

uint64_t hashOf(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

}  // namespace

// The slot holding `bits`, or the empty slot where it would go (the table is never full).
size_t ExactDecimals::Field::slotOf(uint64_t bits) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hashOf(bits) & mask;; i = (i + 1) & mask)
        if (slots_[i].length == 0 || slots_[i].bits == bits) return i;
}

// Doubles the table when it is half full.
void ExactDecimals::Field::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    for (const Slot& s : old)
        if (s.length != 0) slots_[slotOf(s.bits)] = s;
}

void ExactDecimals::Field::note(double value, std::string_view text) {
    if (text.empty() || text.size() >= kShared) return;
    if (2 * (used_ + 1) > slots_.size()) grow();
    const uint64_t bits = bitsOf(value);
    last_ = slotOf(bits);
    Slot& s = slots_[last_];
    if (s.length != 0) {
        if (s.length != kShared && std::string_view(texts_).substr(s.offset, s.length) != text) s.length = kShared;
        return;
    }
    if (owner_.notes_ >= kMaxNotes || texts_.size() + text.size() > kShared) return;
    s = Slot{bits, uint32_t(texts_.size()), uint32_t(text.size())};
    texts_ += text;
    ++used_;
    ++owner_.notes_;
}

std::optional<std::string_view> ExactDecimals::Field::find(double value) const {
    if (slots_.empty()) return std::nullopt;
    const uint64_t bits = bitsOf(value);
    const Slot& s = slots_[slots_[last_].bits == bits && slots_[last_].length != 0 ? last_ : slotOf(bits)];
    if (s.length == 0 || s.length == kShared) return std::nullopt;
    return std::string_view(texts_).substr(s.offset, s.length);
}

void ExactDecimals::Field::clear() {
    wanted_ = false;
    std::vector<Slot>().swap(slots_);
    std::string().swap(texts_);
    used_ = last_ = 0;
}

ExactDecimals::Field& ExactDecimals::field(const std::string& table, const std::string& field) {
    auto& slot = fields_[{table, field}];
    if (!slot) slot = std::make_unique<Field>(*this);
    return *slot;
}

ExactDecimals::Field* ExactDecimals::find(const std::string& table, const std::string& field) {
    auto it = fields_.find({table, field});
    return it == fields_.end() ? nullptr : it->second.get();
}

void ExactDecimals::clear() {
    for (auto& [name, field] : fields_) field->clear();
    notes_ = 0;
}

}  // namespace pdx::sql
