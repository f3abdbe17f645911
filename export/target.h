#pragma once
// A database that tables are exported into. The exporter drives it one table at a time:
//
//   copying a table whole:   beginCopy, copyRow for every record, finishCopy
//   bringing it in step:     holds, readRows, beginChanges, removeRow / insertRow, finishChanges
//
// Each of the two runs in one transaction of the target. Any error throws; abort() then drops
// everything since the last begin, so a table either arrives whole or not at all (a table
// that was there before stays as it was).
#include <functional>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "plan.h"

namespace pdxexport {

// A target could not be reached or refused a statement. The message is the whole Japanese
// sentence: the table, the step and the statement, with the database's own words quoted.
class TargetError : public pdx::Error {
public:
    using pdx::Error::Error;
};

// The database's words on one line, without the breaks and indents PostgreSQL puts between
// its ERROR, DETAIL and HINT, or between the addresses it tried.
std::string oneLine(std::string_view why);

// The refusal of the target's database `system` ("SQLite", "PostgreSQL") at `step` (what was
// being done, in Japanese) of the work on `table` (empty outside one), running `statement`
// (empty when the step runs none), in its own words `why`, put on one line.
TargetError refusal(std::string_view system, const std::string& table, std::string_view step,
                    std::string_view statement, std::string_view why);

class Target {
public:
    virtual ~Target() = default;

    // Renames tables, columns and indexes the target cannot hold as they are, noting it.
    virtual void adapt(TablePlan& plan, Report& report) const = 0;

    // Changes `v` into what its column keeps. Returns the notice for the user when the value
    // did not go over as it was (nullptr when it did); `lost` tells whether information is gone.
    virtual const char* fit(const Column& column, pdx::Value& v, bool& lost) const = 0;

    virtual void beginCopy(const TablePlan& plan) = 0;
    virtual void copyRow(const Row& row) = 0;
    // Adds the key, the indexes and the identity's next value, and commits.
    virtual void finishCopy(Report& report) = 0;
    virtual void abort() noexcept = 0;

    // Whether the target has a table of the plan's name, and with the plan's columns and types.
    enum class Holding { Nothing, OtherColumns, Same };
    virtual Holding holds(const TablePlan& plan) = 0;
    // Every row of the table, as values of the plan's columns.
    virtual void readRows(const TablePlan& plan, const std::function<void(const Row&)>& each) = 0;
    virtual void beginChanges(const TablePlan& plan) = 0;
    virtual void removeRow(const Row& key) = 0;  // the key columns' values
    virtual void insertRow(const Row& row) = 0;
    virtual void finishChanges(Report& report) = 0;

    // Once every table is over: gives `plan`'s table the foreign keys of the plan (each with
    // its parent there), or tells in `report` which of them rows break. Never fails over
    // rows that break them.
    virtual void linkParents(const TablePlan& plan, Report& report) = 0;
};

}  // namespace pdxexport
