#pragma once
// Checking a table's files for damage: the .DB header, block chain and free list, every
// record's values, key order, the .PX primary index, the blob pointers into the .MB, the
// secondary indexes; and every record against the validity checks and the referential
// integrity of its .VAL.
//
// Nothing is written. Problems are lines "TABLE: what is wrong"; a problem that makes further
// checking pointless (a broken chain, an unreadable header) is reported and ends the check.
// A record that breaks a rule is no damage (the program that wrote it may not have kept the
// rule, or the rule came later): it is reported apart, as such.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/paradox/format/context.h"

namespace pdx {

struct CheckReport {
    std::vector<std::string> problems;  // damage
    std::vector<std::string> breaches;  // "TABLE: レコード n、フィールド「F」: <rule>の規則: ..."
    std::vector<std::string> notes;     // parts the check had to leave out
};

// The same check, with the records that break a rule kept apart from the damage.
CheckReport checkTableReport(const std::filesystem::path& db, int codePage = 0,
                             const EngineContext& context = defaultContext());

// One line per problem (the records that break a rule after the damage), none for a clean table; never throws for a
// damaged table. `notes`, when given, receives remarks that are not problems (parts the check had to leave out).
// `codePage`, when non-zero, reads the text in that code page instead of the stored one.
std::vector<std::string> checkTable(const std::filesystem::path& db, std::vector<std::string>* notes = nullptr,
                                    int codePage = 0);

}  // namespace pdx
