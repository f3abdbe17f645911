#pragma once
// A scratch file for pages that do not fit in memory, made in the folder of the table it serves
// (so it lies on the same file system and never in a folder the user did not choose).
//
// The file has no name: it is made with O_TMPFILE where the file system allows it, otherwise
// under a hidden name that is removed at once. So a crash never leaves one behind, and a later
// open of the table never meets one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/paradox/format/context.h"

namespace pdx {

class SpillFile {
public:
    // Throws IoError when the folder does not take a new file. Writes tell `context` first.
    SpillFile(const std::filesystem::path& folder, const EngineContext& context);
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Throws IoError (a full disk, a failing device), naming the table's folder.
    void write(uint64_t offset, const void* data, size_t len);
    void read(uint64_t offset, size_t len, void* out) const;

private:
    std::filesystem::path folder_;
    const EngineContext& context_;
    int fd_ = -1;
};

// Byte strings kept in the order they came: in memory up to `budget` bytes, the rest in a
// scratch file in `folder`.
class Spool {
public:
    Spool(std::filesystem::path folder, size_t budget, const EngineContext& context)
        : folder_(std::move(folder)), budget_(budget), context_(context) {}
    void push(std::string_view bytes);
    uint64_t count() const { return count_; }
    // Calls `each` with every string in turn.
    void forEach(const std::function<void(std::string_view)>& each) const;
    void clear();

private:
    std::filesystem::path folder_;
    size_t budget_;
    const EngineContext& context_;
    std::string memory_;  // entries not yet spilled, each a 4-byte length and the bytes
    std::unique_ptr<SpillFile> file_;
    uint64_t spilled_ = 0;  // bytes of entries in the file
    uint64_t count_ = 0;
};

}  // namespace pdx
