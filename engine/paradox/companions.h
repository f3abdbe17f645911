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

// The extension of a secondary index: .Xnn and .Ynn (nn hexadecimal), .XGn and .YGn.
bool isSecondaryIndexExtension(std::string_view extension);

}  // namespace pdx
