#pragma once
// Headers that claim records their blocks cannot back, for the tests of the views over a
// table: each damages the small Items table of dbtest::SampleFolder (3 records in one block).
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "engine/paradox/table/table.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace dbtest {

struct HeaderDamage {
    const char* name;
    std::function<void(const std::filesystem::path&)> apply;
};

inline const HeaderDamage kHeaderDamages[] = {
    {"CountHuge", [](const std::filesystem::path& db) { pdxtest::patchLe32(db, 0x06, 0x7FFFFFFF); }},
    {"NoFirstBlock", [](const std::filesystem::path& db) { pdxtest::patchLe16(db, 0x0E, 0); }},
};

inline std::string headerDamageName(const HeaderDamage& d) {
    return d.name;
}
inline void PrintTo(const HeaderDamage& d, std::ostream* os) {
    *os << d.name;
}

// What pdx says of the table: `pdx schema` opens it and walks its chain.
inline std::string pdxRefusal(const std::filesystem::path& db) {
    return errorOf([&] {
        pdx::Table t(db);
        t.blocks();
    });
}

}  // namespace dbtest
