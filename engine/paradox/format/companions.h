#pragma once
// The files that belong to a table beside its .DB: the .PX primary index, the .MB blobs,
// secondary indexes, validity checks (.VAL), view settings (.TV), the family list (.FAM) and
// the journal of an interrupted change.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pdx {

// Every file of `folder` named `stem` (any case) that belongs to a table of that name, the
// .DB included. Throws IoError when the folder cannot be read.
std::vector<std::filesystem::path> tableFiles(const std::filesystem::path& folder, const std::string& stem);

// The files of the table `db` itself: the .DB, and the companions whose stem is the table's.
// A companion whose stem differs from the table's only in case (tables copied from a system
// that ignores case) belongs to it too, unless a table of that exact stem lies in the folder:
// T.MB is the blob file of T.DB, not of t.DB. Throws IoError when the folder cannot be read.
std::vector<std::filesystem::path> companionFiles(const std::filesystem::path& db);

// The extension of a secondary index: .Xnn and .Ynn (nn hexadecimal), .XGn and .YGn.
bool isSecondaryIndexExtension(std::string_view extension);

// A table has up to 127 secondary indexes (paradox-format.md §10), each an .Xnn or .XGn and a
// .Ynn or .YGn; with its .DB, .PX and .MB that makes the most files one change of it writes.
constexpr int kMaxSecondaryIndexes = 127;
constexpr int kMaxTableFilesWritten = 3 + 2 * kMaxSecondaryIndexes;

}  // namespace pdx
