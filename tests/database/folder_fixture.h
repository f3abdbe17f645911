#pragma once
// A temporary folder of small Paradox tables for the access-interface tests.
//
//   Items (unkeyed): Id Long, Name Alpha(20), Price Number, Made Date, Ok Logical
//       1 "pen" 1.5 2020-01-02 true / 2 "ink" 0.25 2021-03-04 false / 3 "pad" NULL NULL NULL
//   Keyed (key Code): Code Long, Label Alpha(10)   10 "ten" / 20 "twenty"
//   Empty (unkeyed):  Id Long, Name Alpha(10)       no rows
#include <filesystem>
#include <string>
#include <vector>

#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/value.h"
#include "engine/paradox/write/writer.h"
#include "support/temp_dir.h"

namespace dbtest {

inline pdx::Date date(int y, int m, int d) {
    return pdx::Date{pdx::daysFromCivil(y, m, d)};
}

inline void makeTable(const std::filesystem::path& db, std::vector<pdx::Field> fields, int keys,
                      const std::vector<std::vector<pdx::Value>>& rows) {
    pdx::CreateOptions options;
    options.keyFieldCount = keys;
    pdx::createTable(db, std::move(fields), options);
    pdx::TableWriter writer(db);
    for (const auto& row : rows) writer.insert(row);
    writer.commit();
}

class SampleFolder {
public:
    SampleFolder() : dir_("dbacc") {
        using pdx::FieldType;
        makeTable(dir_ / "Items.DB",
                  {{"Id", FieldType::Long, 0},
                   {"Name", FieldType::Alpha, 20},
                   {"Price", FieldType::Number, 0},
                   {"Made", FieldType::Date, 0},
                   {"Ok", FieldType::Logical, 0}},
                  0,
                  {{int64_t(1), std::string("pen"), 1.5, date(2020, 1, 2), true},
                   {int64_t(2), std::string("ink"), 0.25, date(2021, 3, 4), false},
                   {int64_t(3), std::string("pad"), {}, {}, {}}});
        makeTable(dir_ / "Keyed.DB", {{"Code", FieldType::Long, 0}, {"Label", FieldType::Alpha, 10}}, 1,
                  {{int64_t(10), std::string("ten")}, {int64_t(20), std::string("twenty")}});
        makeTable(dir_ / "Empty.DB", {{"Id", FieldType::Long, 0}, {"Name", FieldType::Alpha, 10}}, 0, {});
    }

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path table(const std::string& name) const { return dir_ / (name + ".DB"); }
    std::string connectionString() const {
        return "Data Source=" + path().string() + ";Extended Properties=\"Paradox 5.x;\"";
    }

private:
    pdxtest::TempDir dir_;
};

}  // namespace dbtest
