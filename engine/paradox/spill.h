#pragma once
// A scratch file for pages that do not fit in memory, made in the folder of the table it serves
// (so it lies on the same file system and never in a folder the user did not choose).
//
// The file has no name: it is made with O_TMPFILE where the file system allows it, otherwise
// under a hidden name that is removed at once. So a crash never leaves one behind, and a later
// open of the table never meets one.
#include <cstdint>
#include <filesystem>

namespace pdx {

class SpillFile {
public:
    // Throws IoError when the folder does not take a new file.
    explicit SpillFile(const std::filesystem::path& folder);
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Throws IoError (a full disk, a failing device), naming the table's folder.
    void write(uint64_t offset, const void* data, size_t len);
    void read(uint64_t offset, size_t len, void* out) const;

private:
    std::filesystem::path folder_;
    int fd_ = -1;
};

}  // namespace pdx
