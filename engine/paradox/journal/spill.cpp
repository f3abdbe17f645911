/*
 * Keeps byte strings in order when they may outgrow memory, over a scratch file that lives as long
 * as its descriptor. Each string is framed by a 4-byte length and gathered in memory_; once that
 * buffer reaches the budget, all of it is appended to the file at spilled_. Reading back walks the
 * file in chunks and then the buffer, which holds the newest entries, so the order of pushes is
 * kept. Writer and reader share the framing and must change together.
 */
#include "engine/paradox/journal/spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/error.h"
#include "engine/paradox/format/file.h"
#include "engine/system_message.h"

namespace pdx {
namespace {

std::string where(const std::filesystem::path& folder) {
    return (folder.empty() ? std::string(".") : folder.string()) + " の作業ファイル";
}

// A named file removed at once, for file systems without O_TMPFILE.
int hiddenFile(const std::filesystem::path& folder) {
    std::string name = (folder.empty() ? std::filesystem::path(".") : folder) / ".pdx-spill-XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    // mkostemp has put the real name into the buffer; after the unlink the open descriptor alone
    // keeps the file alive.
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

SpillFile::SpillFile(const std::filesystem::path& folder, const EngineContext& context)
    : folder_(folder), context_(context) {
    const std::string dir = folder.empty() ? "." : folder.string();
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) fd_ = hiddenFile(folder);
    if (fd_ < 0) throw IoError(where(folder) + "を作れません（" + systemMessage(errno) + "）");
}

SpillFile::~SpillFile() {
    if (fd_ >= 0) ::close(fd_);
}

void SpillFile::write(uint64_t offset, const void* data, size_t len) {
    context_.beforeWrite("spill");
    const auto* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = ::pwrite(fd_, p, len, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing would repeat forever, so it is reported as a full disk.
        if (n <= 0) throw IoError(where(folder_) + "に書き込めません（" + systemMessage(n < 0 ? errno : ENOSPC) + "）");
        p += n;
        offset += uint64_t(n);
        len -= size_t(n);
    }
}

void SpillFile::read(uint64_t offset, size_t len, void* out) const {
    auto* p = static_cast<char*>(out);
    while (len > 0) {
        ssize_t n = ::pread(fd_, p, len, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw IoError(where(folder_) + "を読めません（" + systemMessage(errno) + "）");
        if (n == 0) {
            // Never written there: a hole reads as zeros.
            std::memset(p, 0, len);
            return;
        }
        p += n;
        offset += uint64_t(n);
        len -= size_t(n);
    }
}

void Spool::push(std::string_view bytes) {
    const auto n = uint32_t(bytes.size());
    memory_.append(reinterpret_cast<const char*>(&n), sizeof n);
    memory_.append(bytes);
    ++count_;
    // With a budget of 100, two entries of 46 bytes take 50 each with their lengths, and the
    // second sends all 100 bytes to the file.
    if (memory_.size() < budget_) return;
    if (!file_) file_ = std::make_unique<SpillFile>(folder_, context_);
    file_->write(spilled_, memory_.data(), memory_.size());
    // Moved on after the write, so a spill that fails leaves its entries in memory_, where forEach
    // still finds them.
    spilled_ += memory_.size();
    memory_.clear();
}

namespace {

// Calls `each` for the whole entries at the start of `bytes` and returns how many bytes they took.
size_t wholeEntries(std::string_view bytes, const std::function<void(std::string_view)>& each) {
    size_t pos = 0;
    while (bytes.size() - pos >= sizeof(uint32_t)) {
        uint32_t n;
        std::memcpy(&n, bytes.data() + pos, sizeof n);
        if (bytes.size() - pos - sizeof n < n) break;
        each(bytes.substr(pos + sizeof n, n));
        pos += sizeof n + n;
    }
    return pos;
}

}  // namespace

void Spool::forEach(const std::function<void(std::string_view)>& each) const {
    std::string chunk;
    for (uint64_t read = 0; read < spilled_;) {
        // What is left of the last chunk starts the next one.
        const size_t carried = chunk.size();
        const size_t n = size_t(std::min<uint64_t>(std::max<size_t>(budget_, 1 << 20), spilled_ - read));
        chunk.resize(carried + n);
        file_->read(read, n, chunk.data() + carried);
        read += n;
        // An entry cut off at the chunk's end stays for the next read to complete; one longer than
        // a chunk makes the chunk grow until it is whole.
        chunk.erase(0, wholeEntries(chunk, each));
    }
    // A spill takes the whole buffer, so the file ends between two entries and memory_ begins with
    // a length.
    wholeEntries(memory_, each);
}

void Spool::clear() {
    memory_.clear();
    file_.reset();
    spilled_ = count_ = 0;
}

}  // namespace pdx
