#pragma once
// A .VAL made by hand in the layout the sample files show, and field values in their bytes,
// for tests of validity checks.
#include <string>
#include <vector>

#include "engine/paradox/format/field.h"
#include "engine/paradox/format/value.h"

namespace pdxtest {

// One rule of a .VAL: the field (from 0), whether it is required, and the minimum, maximum,
// default (each as field bytes), picture and lookup table (its file name); empty: none.
struct ValidityEntry {
    int field;
    bool required = false;
    std::string minimum, maximum, defaultValue, picture, lookup;
};

// The bytes of a .VAL of table T with `fields` holding `entries`.
std::string validityFile(const std::vector<pdx::Field>& fields, const std::vector<ValidityEntry>& entries);

// `v` as field `f` stores it, in code page 1252.
std::string encodedField(const pdx::Field& f, const pdx::Value& v);

}  // namespace pdxtest
