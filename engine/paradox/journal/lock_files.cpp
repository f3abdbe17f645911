#include "engine/paradox/journal/lock_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/error.h"
#include "engine/paradox/journal/lock.h"
#include "engine/system_message.h"
#include "engine/text/ascii.h"

namespace pdx {
namespace fs = std::filesystem;
namespace {

// Long enough for a program that has just made a lock file to have written its first entry,
// and for a writer of ours to have locked the file it has just made.
constexpr auto kSettle = std::chrono::milliseconds(150);

bool isFolderFileName(const char* name) {
    for (const char* folderFile : {"PDOXUSRS.NET", "PARADOX.NET", "PDOXUSRS.LCK", "PARADOX.LCK"})
        if (text::equalIgnoreCase(name, folderFile)) return true;
    return false;
}

fs::path folderOf(const fs::path& db) {
    return db.parent_path().empty() ? fs::path(".") : db.parent_path();
}

// A table whose NAME.LCK would be one of the folder's lock files.
bool hasFolderFileName(const fs::path& db) {
    return isFolderFileName((db.stem().string() + ".LCK").c_str());
}

bool emptyFile(const fs::path& p, struct stat& st) {
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

fs::path tableLockFileFor(const fs::path& db) {
    const std::string ext = db.extension().string();
    const bool lower = !ext.empty() && text::asciiUpper(ext) != ext;
    fs::path p = db;
    p.replace_extension(lower ? ".lck" : ".LCK");
    return p;
}

namespace {

// Read with readdir and compared in place: a writer looks at every name of the folder, which
// may hold thousands of files. The file open as `ownFd` (our NAME.LCK) is passed over.
std::optional<ForeignLockFile> scanFolder(const fs::path& db, int ownFd) {
    const fs::path folder = folderOf(db);
    const std::string own = db.stem().string() + ".LCK";
    struct stat mine {};
    if (ownFd >= 0 && ::fstat(ownFd, &mine) != 0) ownFd = -1;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        throw IoError(folder.string() +
                      ": フォルダーを読めません（Paradox のロックファイルを確かめるため）: " + systemMessage(errno));
    std::optional<ForeignLockFile> found;
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (!text::equalIgnoreCase(name, own) && !isFolderFileName(name)) continue;
        const fs::path p = folder / name;
        struct stat st {};
        const bool known = ::lstat(p.c_str(), &st) == 0;
        if (known && (S_ISDIR(st.st_mode) || (ownFd >= 0 && sameFile(st, mine)))) continue;
        found = ForeignLockFile{p, heldByOther(p)};
        break;
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::optional<ForeignLockFile> foreignLockFile(const fs::path& db) {
    return scanFolder(db, -1);
}

std::string foreignLockMessage(const fs::path& db, const ForeignLockFile& file) {
    const std::string upper = text::asciiUpper(file.path.filename().string());
    const bool net = upper.size() > 4 && upper.substr(upper.size() - 4) == ".NET";
    const char* whose = isFolderFileName(upper.c_str()) ? "このフォルダーのテーブル" : "このテーブル";
    std::string m = db.string() + ": Paradox の" + (net ? "ネットワーク制御ファイル " : "ロックファイル ") +
                    file.path.string() + " があるため、書き込めません。";
    if (file.held)
        return m + "ほかのプログラムがこのファイルをロックしています。Paradox や BDE を使うプログラムが" + whose +
               "を使い終えてから、やり直してください";
    return m + "Paradox や BDE を使うプログラムが" + whose +
           "を使っているか、異常終了したプログラムがこのファイルを残しています。どのプログラムも使っていないことを"
           "確かめてから、このファイルを削除してください";
}

bool heldByOther(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // On a network share, a file another program keeps open for itself cannot be opened.
    if (fd < 0) return errno == EBUSY || errno == ETXTBSY;
    const bool held = lockedByOther(fd);
    ::close(fd);
    return held;
}

bool removeIfLeftoverLockFile(const fs::path& p) {
    if (isFolderFileName(p.filename().c_str())) return false;
    struct stat first {};
    if (!emptyFile(p, first) || heldByOther(p)) return false;
    std::this_thread::sleep_for(kSettle);
    struct stat now {};
    if (!emptyFile(p, now) || !sameFile(first, now) || heldByOther(p)) return false;
    return ::unlink(p.c_str()) == 0;
}

bool isLeftoverLockFile(const fs::path& p) {
    struct stat st {};
    return !isFolderFileName(p.filename().c_str()) && emptyFile(p, st) && !heldByOther(p);
}

bool clearLeftoverLockFile(const fs::path& db) {
    if (hasFolderFileName(db)) return false;
    return removeIfLeftoverLockFile(tableLockFileFor(db));
}

std::optional<ForeignLockFile> lockFileInTheWay(const fs::path& db) {
    auto found = foreignLockFile(db);
    if (found && !found->held && !isFolderFileName(found->path.filename().c_str()) &&
        removeIfLeftoverLockFile(found->path))
        found = foreignLockFile(db);
    return found;
}

TableLockFile::TableLockFile(fs::path db) : db_(std::move(db)), path_(tableLockFileFor(db_)) {}

TableLockFile::~TableLockFile() {
    release();
}

std::optional<ForeignLockFile> TableLockFile::tryClaim() {
    if (fd_ >= 0) return std::nullopt;
    auto found = lockFileInTheWay(db_);
    if (found || hasFolderFileName(db_)) return found;
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return ForeignLockFile{path_, heldByOther(path_)};  // made meanwhile
        // A folder this user cannot write: the writer refuses the table, with that reason.
        if (errno == EACCES || errno == EPERM || errno == EROFS) return std::nullopt;
        throw IoError(path_.string() + ": ロックファイルを作れません: " + systemMessage(errno));
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file
    while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::unlink(path_.c_str());
        ::close(fd);
        throw IoError(path_.string() + ": ロックファイルをロックできません: " + systemMessage(error));
    }
    fd_ = fd;
    return std::nullopt;
}

std::optional<ForeignLockFile> TableLockFile::recheck() const {
    return scanFolder(db_, fd_);
}

void TableLockFile::release() {
    if (fd_ < 0) return;
    // Removed while still locked, so that no one takes it for a leftover meanwhile.
    struct stat mine {};
    struct stat there {};
    if (::fstat(fd_, &mine) == 0 && emptyFile(path_, there) && sameFile(mine, there)) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace pdx
