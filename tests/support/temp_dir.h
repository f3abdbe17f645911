#pragma once
// A folder under /tmp (or in memory) that lives as long as the object, and small file helpers
// for tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pdxtest {

class TempDir {
public:
    // Memory: under /dev/shm where there is one. For tests that write tables again and again,
    // one run per failure point: the writes, syncs and what they leave are the same as on a
    // disk, but a sync does not wait for one.
    enum class Medium { Disk, Memory };
    // Creates /tmp/pdxtest-<tag>-XXXXXX. Throws std::runtime_error when it cannot.
    explicit TempDir(std::string_view tag = "t", Medium medium = Medium::Disk);
    ~TempDir();  // removes the folder and everything in it
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Whole-file reads and writes; throw std::runtime_error naming the file.
std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, std::string_view bytes);

// Little-endian patching of a file in place (for damaging copies of tables).
void patchBytes(const std::filesystem::path& p, uint64_t offset, std::string_view bytes);
void patchLe16(const std::filesystem::path& p, uint64_t offset, uint16_t value);
void patchLe32(const std::filesystem::path& p, uint64_t offset, uint32_t value);
std::string readBytes(const std::filesystem::path& p, uint64_t offset, size_t n);
uint16_t readLe16(const std::filesystem::path& p, uint64_t offset);
uint32_t readLe32(const std::filesystem::path& p, uint64_t offset);
void truncateFile(const std::filesystem::path& p, uint64_t size);

}  // namespace pdxtest
