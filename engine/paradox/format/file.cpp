#include "engine/paradox/format/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "engine/error.h"
#include "engine/system_message.h"

namespace pdx {
namespace {

[[noreturn]] void throwIo(const std::string& what, const std::filesystem::path& p) {
    throw IoError(p.string() + ": " + what + "（" + systemMessage(errno) + "）");
}

}  // namespace

void syncFolder(const std::filesystem::path& folder, const EngineContext& context) {
    context.beforeWrite("sync folder");
    if (!context.durable) return;
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwIo("フォルダを開けません", folder);
    int rc = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    errno = saved;
    if (rc != 0) throwIo("フォルダをディスクに書き出せません", folder);
}

File::File(const std::filesystem::path& path, Mode mode, const EngineContext& context)
    : path_(path), context_(&context) {
    int flags = mode == Mode::Read ? O_RDONLY : mode == Mode::ReadWrite ? O_RDWR : (O_RDWR | O_CREAT | O_EXCL);
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd_ < 0) throwIo("開けません", path);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        int saved = errno;
        ::close(fd_);
        errno = saved;
        throwIo("ファイルの大きさを読めません", path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw IoError(path.string() + ": 普通のファイルではありません");
    }
    size_ = static_cast<uint64_t>(st.st_size);
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), size_(other.size_), context_(other.context_) {
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        size_ = other.size_;
        context_ = other.context_;
        other.fd_ = -1;
    }
    return *this;
}

void File::read(uint64_t offset, size_t len, void* out) const {
    if (!contains(offset, len)) {
        throw FormatError(displayName() + ": ファイルが途中で切れています: 位置 " + std::to_string(offset) +
                          " からの " + std::to_string(len) + " バイトがファイルの終わり (大きさ " +
                          std::to_string(size_) + ") を越えています");
    }
    auto* dst = static_cast<char*>(out);
    while (len > 0) {
        ssize_t n = ::pread(fd_, dst, len, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwIo("読み込みに失敗しました", path_);
        }
        if (n == 0) throw FormatError(displayName() + ": 読んでいる間にファイルが短くなりました");
        dst += n;
        len -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

std::string File::read(uint64_t offset, size_t len) const {
    std::string s(len, '\0');
    read(offset, len, s.data());
    return s;
}

void File::write(uint64_t offset, const void* data, size_t len) {
    context_->beforeWrite("write");
    const auto* src = static_cast<const char*>(data);
    uint64_t end = offset + len;
    while (len > 0) {
        ssize_t n = ::pwrite(fd_, src, len, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwIo("書き込みに失敗しました", path_);
        }
        src += n;
        len -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    if (end > size_) size_ = end;
}

void File::truncate(uint64_t size) {
    context_->beforeWrite("truncate");
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throwIo("ファイルの大きさを変えられません", path_);
    size_ = size;
}

void File::sync() {
    context_->beforeWrite("sync");
    if (context_->durable && ::fsync(fd_) != 0) throwIo("ディスクに書き出せません", path_);
}

void File::refreshSize() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throwIo("ファイルの大きさを読めません", path_);
    size_ = static_cast<uint64_t>(st.st_size);
}

}  // namespace pdx
