#pragma once
// The read-only policy: why a table cannot be changed here (see read_only.cpp for what it
// looks at), and the files of its validity checks, which the writer enforces.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/paradox/format/context.h"
#include "engine/paradox/format/header.h"

namespace pdx {

// Why the table cannot be written, naming the files; empty when it can. The other tables its
// rules name are opened through `context`.
std::string readOnlyReason(const std::filesystem::path& db, const TableHeader& header,
                           const EngineContext& context = defaultContext());

}  // namespace pdx
