#include "engine/paradox/journal/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include "engine/error.h"
#include "engine/paradox/journal/lock_files.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/system_message.h"
#include "engine/text/ascii.h"

namespace pdx {
namespace {

constexpr off_t kPendingByte = off_t(1) << 62;
constexpr off_t kReservedByte = kPendingByte + 1;
constexpr off_t kSharedByte = kPendingByte + 2;

using Clock = std::chrono::steady_clock;

[[noreturn]] void lockFailed(const std::filesystem::path& db) {
    throw IoError(db.string() + ": テーブルをロックできません（" + systemMessage(errno) + "）");
}

// Sets (F_RDLCK, F_WRLCK) or clears (F_UNLCK) the lock on one byte without waiting; false when
// another descriptor holds a lock that conflicts.
bool setLock(int fd, short type, off_t at, const std::filesystem::path& db) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return false;
        lockFailed(db);
    }
    return true;
}

// A short pause with some randomness, so that processes retrying together fall apart.
void pause() {
    thread_local pid_t seeded = 0;
    thread_local std::minstd_rand random;
    if (seeded != ::getpid()) {  // a forked child draws its own pauses
        seeded = ::getpid();
        random.seed(static_cast<unsigned>(seeded));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 4000));
}

// Retries `attempt` until it succeeds or the timeout has passed.
template <class F>
bool waitFor(const EngineContext& context, F&& attempt) {
    const auto deadline = Clock::now() + context.lockTimeout;
    while (!attempt()) {
        if (Clock::now() >= deadline) return false;
        pause();
    }
    return true;
}

[[noreturn]] void busy(const std::filesystem::path& db, const char* what) {
    throw BusyError(db.string() + ": テーブルはほかのプログラムが使用中です（" + what + "）");
}

// The errors a network share gives for a file another program has open for itself.
bool sharingViolation(int error) {
    return error == EBUSY || error == ETXTBSY;
}

bool journalExists(const std::filesystem::path& db) {
    std::error_code ec;
    return std::filesystem::exists(journalPathFor(db), ec);
}

}  // namespace

bool lockedByOther(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file, and past its end
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

TableLock::TableLock(const std::filesystem::path& db, const EngineContext& context) : db_(db), context_(context) {
    fd_ = ::open(db.c_str(), O_RDWR | O_CLOEXEC);
    writable_ = fd_ >= 0;
    if (fd_ < 0) {
        writeOpenError_ = errno;
        fd_ = ::open(db.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0 && sharingViolation(errno))
        throw BusyError(db.string() + ": ほかのプログラムがこのテーブルを専用に開いていて、読めません");
    if (fd_ < 0) throw IoError(db.string() + ": 開けません（" + systemMessage(errno) + "）");
}

TableLock::~TableLock() {
    // Our NAME.LCK goes while RESERVED is still held: the next writer never finds it.
    lockFile_.reset();
    // Closing the descriptor drops every lock it holds.
    ::close(fd_);
}

void TableLock::lockShared() {
    if (shared_) return;
    // Rule 8: what a writer of ours that died left (it holds no lock, so no wait is needed).
    if (!lockFile_ || !lockFile_->claimed()) {
        struct stat st {};
        if (::lstat(tableLockFileFor(db_).c_str(), &st) == 0) clearLeftoverLockFile(db_);
    }
    const auto deadline = Clock::now() + context_.lockTimeout;
    for (;;) {
        // Rule 2: through PENDING, which a waiting commit holds.
        if (setLock(fd_, F_RDLCK, kPendingByte, db_)) {
            shared_ = setLock(fd_, F_RDLCK, kSharedByte, db_);
            setLock(fd_, F_UNLCK, kPendingByte, db_);
        }
        // Rule 5: a journal seen under SHARED is hot, unless a new table's writer holds it.
        if (shared_ && (!journalExists(db_) || tryRecovery())) return;
        if (Clock::now() >= deadline) {
            if (shared_) {
                setLock(fd_, F_UNLCK, kSharedByte, db_);
                shared_ = false;
                busy(db_, "中断された変更が元に戻されるのを待っています");
            }
            busy(db_, "変更を書き込み中です");
        }
        pause();
    }
}

// Holding SHARED, with a journal beside the table: gets EXCLUSIVE and plays it back, or gives
// SHARED up (another reader is at it, or a new table's writer still holds the journal) and
// returns false to be tried again.
bool TableLock::tryRecovery() {
    auto giveUp = [&] {
        setLock(fd_, F_UNLCK, kSharedByte, db_);
        setLock(fd_, F_UNLCK, kPendingByte, db_);
        shared_ = false;
        return false;
    };
    if (journalInUse(db_)) return giveUp();
    if (!writable_)
        throw IoError(db_.string() + ": 中断された変更を元に戻す必要がありますが、テーブルに書き込めません");
    if (!setLock(fd_, F_WRLCK, kPendingByte, db_)) return giveUp();
    // The other readers see the journal too and step back.
    if (!waitFor(context_, [&] { return setLock(fd_, F_WRLCK, kSharedByte, db_); })) return giveUp();
    restored_ = playBackJournal(db_, context_) || restored_;
    setLock(fd_, F_RDLCK, kSharedByte, db_);
    setLock(fd_, F_UNLCK, kPendingByte, db_);
    return true;
}

void TableLock::lockReserved() {
    if (reserved_) return;
    if (!writable_ && sharingViolation(writeOpenError_))
        throw BusyError(db_.string() + ": ほかのプログラムがこのテーブルを専用に開いていて、書き込めません");
    if (!writable_) throw IoError(db_.string() + ": テーブルを書き込み用に開けません");
    const bool wasShared = shared_;
    if (shared_) {
        // Rule 7: a reader does not wait for RESERVED while it holds SHARED.
        if (!setLock(fd_, F_WRLCK, kReservedByte, db_)) busy(db_, "ほかの変更が行われています");
    } else if (!waitFor(context_, [&] { return setLock(fd_, F_WRLCK, kReservedByte, db_); })) {
        busy(db_, "ほかの変更が行われています");
    }
    reserved_ = true;
    try {
        claimLockFile(!wasShared);
        lockShared();
    } catch (...) {
        lockFile_.reset();
        setLock(fd_, F_UNLCK, kReservedByte, db_);
        reserved_ = false;
        throw;
    }
}

// Rule 8. The folder is looked at less often than a lock is tried: each look reads it whole.
void TableLock::claimLockFile(bool wait) {
    if (!lockFile_) lockFile_ = std::make_unique<TableLockFile>(db_);
    const auto deadline = Clock::now() + context_.lockTimeout;
    for (;;) {
        const auto inTheWay = lockFile_->tryClaim();
        if (!inTheWay) return;
        if (!wait || Clock::now() >= deadline) throw BusyError(foreignLockMessage(db_, *inTheWay));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void TableLock::lockExclusive() {
    if (exclusive_) return;
    if (!reserved_) lockReserved();
    if (!waitFor(context_, [&] { return setLock(fd_, F_WRLCK, kPendingByte, db_); })) busy(db_, "読み込み中です");
    if (!waitFor(context_, [&] { return setLock(fd_, F_WRLCK, kSharedByte, db_); })) {
        setLock(fd_, F_UNLCK, kPendingByte, db_);
        busy(db_, "読み込み中です");
    }
    exclusive_ = true;
    // Rule 8: a program of the original platform that came since RESERVED keeps this out too.
    if (auto inTheWay = lockFile_ ? lockFile_->recheck() : std::nullopt) {
        unlockExclusive();
        throw BusyError(foreignLockMessage(db_, *inTheWay));
    }
}

void TableLock::unlockExclusive() {
    if (!exclusive_) return;
    setLock(fd_, F_RDLCK, kSharedByte, db_);
    setLock(fd_, F_UNLCK, kPendingByte, db_);
    exclusive_ = false;
}

void TableLock::unlock() {
    lockFile_.reset();
    for (off_t at : {kSharedByte, kReservedByte, kPendingByte}) setLock(fd_, F_UNLCK, at, db_);
    shared_ = reserved_ = exclusive_ = false;
}

namespace {

constexpr const char* kCreationLockPrefix = ".pdx-create-";

bool sameFile(int fd, const std::filesystem::path& p) {
    struct stat open {};
    struct stat there {};
    return ::fstat(fd, &open) == 0 && ::lstat(p.c_str(), &there) == 0 && open.st_dev == there.st_dev &&
           open.st_ino == there.st_ino;
}

}  // namespace

bool tryLockWhole(int fd, const std::filesystem::path& path) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file
    while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return false;
        throw IoError(path.string() + ": ロックできません（" + systemMessage(errno) + "）");
    }
    return true;
}

std::filesystem::path creationLockFileFor(const std::filesystem::path& folder, const std::string& name) {
    return (folder.empty() ? std::filesystem::path(".") : folder) / (kCreationLockPrefix + text::asciiUpper(name));
}

std::string creationLockName(const std::string& fileName) {
    if (fileName.rfind(kCreationLockPrefix, 0) != 0) return {};
    return fileName.substr(std::strlen(kCreationLockPrefix));
}

CreationLock::CreationLock(const std::filesystem::path& folder, const std::string& name, const EngineContext& context)
    : path_(creationLockFileFor(folder, name)) {
    const auto deadline = Clock::now() + context.lockTimeout;
    // No write hook: the file holds no data, and a kill at any point leaves at most an unlocked
    // file that the next holder takes over.
    for (;;) {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
            throw IoError(path_.string() + ": テーブルを作るためのロックファイルを作れません（" + systemMessage(errno) +
                          "）");
        bool locked = false;
        try {
            locked = tryLockWhole(fd, path_);
        } catch (...) {
            ::close(fd);
            throw;
        }
        // The file a holder removed before letting go is not the lock any more.
        if (locked && sameFile(fd, path_)) {
            fd_ = fd;
            return;
        }
        ::close(fd);
        if (locked) continue;
        if (Clock::now() >= deadline)
            throw BusyError(path_.parent_path().string() + ": テーブル「" + name +
                            "」はほかのプログラムが作成中か削除中です。しばらくしてからやり直してください");
        pause();
    }
}

CreationLock::~CreationLock() {
    // Removed while still locked: whoever opened it meanwhile finds it gone and starts again.
    ::unlink(path_.c_str());
    ::close(fd_);
}

}  // namespace pdx
