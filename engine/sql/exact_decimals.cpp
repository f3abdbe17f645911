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

}  // namespace

void ExactDecimals::Field::note(double value, std::string_view text) {
    const uint64_t key = bitsOf(value);
    auto it = texts_.find(key);
    if (it != texts_.end()) {
        if (!it->second.empty() && it->second != text) it->second.clear();
        return;
    }
    if (owner_.notes_ >= kMaxNotes) return;
    texts_.emplace(key, std::string(text));
    ++owner_.notes_;
}

const std::string* ExactDecimals::Field::find(double value) const {
    auto it = texts_.find(bitsOf(value));
    return it == texts_.end() || it->second.empty() ? nullptr : &it->second;
}

ExactDecimals::Field& ExactDecimals::field(const std::string& table, const std::string& field) {
    auto& slot = fields_[{table, field}];
    if (!slot) slot = std::make_unique<Field>(*this);
    return *slot;
}

const ExactDecimals::Field* ExactDecimals::find(const std::string& table, const std::string& field) const {
    auto it = fields_.find({table, field});
    return it == fields_.end() ? nullptr : it->second.get();
}

void ExactDecimals::clear() {
    for (auto& [name, field] : fields_) field->texts_.clear();
    notes_ = 0;
}

}  // namespace pdx::sql
