#pragma once
// The changes a transaction has handed to its table writers, in order, so that the writers can
// be taken back to any point between two statements: each is rolled back to the last commit
// (which its RESERVED lock has kept as it was) and given the same changes again up to that
// point. The same changes from the same files give the same records, blobs, indexes and
// autoincrement numbers, whatever other tables have become meanwhile: the values are kept as
// the statements computed them.
//
// Kept in memory up to a budget, the rest in a scratch file beside the tables (spill.h), so a
// transaction of any size takes the same memory.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/paradox/format/context.h"
#include "engine/paradox/format/value.h"

namespace pdx {
class Spool;
}

namespace pdx::sql {

struct LoggedChange {
    enum class Kind : uint8_t { Insert, Update, Delete, StatementEnd };
    Kind kind = Kind::StatementEnd;
    std::filesystem::path table;  // empty for StatementEnd
    int64_t index = 0;
    std::vector<Value> values;
    std::vector<bool> keep;
};

class ChangeLog {
public:
    explicit ChangeLog(const EngineContext& context);
    ~ChangeLog();

    // Throws IoError when the scratch file cannot take it.
    void add(LoggedChange::Kind kind, const std::filesystem::path& table = {}, int64_t index = 0,
             const std::vector<Value>& values = {}, const std::vector<bool>& keep = {});
    uint64_t size() const;
    // Calls `each` with the first `count` changes in order and forgets the others. What `each`
    // throws ends the call; the log is then empty.
    void replay(uint64_t count, const std::function<void(const LoggedChange&)>& each);
    void clear();

private:
    const EngineContext& context_;
    std::filesystem::path folder_;  // of the first table logged: every table is in one folder
    std::unique_ptr<Spool> spool_;
};

}  // namespace pdx::sql
