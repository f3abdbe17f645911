#pragma once
// Bounds-checked access to one file: every read names the file and is checked against its size.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/paradox/format/context.h"

namespace pdx {

class File {
public:
    // Create makes a new file and fails when one exists.
    enum class Mode { Read, ReadWrite, Create };

    // Throws IoError when the file cannot be opened. Writes tell `context` first (its write
    // hook) and sync as it says.
    File(const std::filesystem::path& path, Mode mode = Mode::Read, const EngineContext& context = defaultContext());
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The file's name as messages show it.
    std::string displayName() const { return path_.string(); }
    uint64_t size() const { return size_; }
    int fd() const { return fd_; }

    // Reads exactly `len` bytes at `offset`. Throws FormatError when the range passes the end
    // (the file is shorter than its contents say), IoError when the system call fails.
    void read(uint64_t offset, size_t len, void* out) const;
    std::string read(uint64_t offset, size_t len) const;
    // True when [offset, offset + len) lies inside the file.
    bool contains(uint64_t offset, uint64_t len) const { return offset <= size_ && len <= size_ - offset; }

    // Writes exactly `len` bytes at `offset`, growing the file if needed. Throws IoError.
    void write(uint64_t offset, const void* data, size_t len);
    void truncate(uint64_t size);
    void sync();
    // Re-reads the size (after another writer changed the file).
    void refreshSize();

private:
    std::filesystem::path path_;
    int fd_ = -1;
    uint64_t size_ = 0;
    const EngineContext* context_;
};

// Syncs a folder, so that a file created, renamed or removed in it stays so after a crash
// (unless `context` is not durable).
void syncFolder(const std::filesystem::path& folder, const EngineContext& context);

}  // namespace pdx
