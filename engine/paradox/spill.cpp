/*
 * Keeps temporary data in a scratch file that has no name in its folder, so closing the descriptor
 * frees the space and leaves nothing to delete. The constructor opens it, read and write work at
 * absolute offsets until the whole range is done, and the destructor closes it.
 */
#include "spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/error.h"
#include "file.h"

namespace pdx {
namespace {

std::string where(const std::filesystem::path& folder) {
    return "the scratch file in " + (folder.empty() ? std::string(".") : folder.string());
}

// A named file removed at once, for file systems without O_TMPFILE.
int hiddenFile(const std::filesystem::path& folder) {
    std::string name = (folder.empty() ? std::filesystem::path(".") : folder) / ".pdx-spill-XXXXXX";
    // mkostemp writes the chosen name over the X's in place, and unlink needs that name.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

SpillFile::SpillFile(const std::filesystem::path& folder) : folder_(folder) {
    const std::string dir = folder.empty() ? "." : folder.string();
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Tried after any failure of O_TMPFILE, so the error reported below is that of the second
    // attempt.
    if (fd_ < 0) fd_ = hiddenFile(folder);
    if (fd_ < 0) throw IoError(where(folder) + " cannot be created: " + std::strerror(errno));
}

SpillFile::~SpillFile() {
    if (fd_ >= 0) ::close(fd_);
}

void SpillFile::write(uint64_t offset, const void* data, size_t len) {
    beforeWrite("spill");
    const auto* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = ::pwrite(fd_, p, len, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk. A short write is not
        // an error: the loop continues with the rest.
        if (n <= 0) throw IoError(where(folder_) + " cannot be written: " + std::strerror(n < 0 ? errno : ENOSPC));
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
        if (n < 0) throw IoError(where(folder_) + " cannot be read: " + std::strerror(errno));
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

}  // namespace pdx
