#include "engine/paradox/ddl/scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "engine/error.h"
#include "engine/paradox/ddl/drop.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/journal/lock.h"
#include "engine/system_message.h"
#include "engine/text/ascii.h"

namespace pdx {
namespace fs = std::filesystem;
namespace {

constexpr const char* kOwnerFile = ".owner";

const char* prefixOf(ScratchFolder::Kind kind) {
    return kind == ScratchFolder::Kind::NewTable ? ".pdx-new-" : ".pdx-rewrite-";
}

// A name no other folder has had: the process and a random number.
std::string uniqueId() {
    thread_local std::mt19937_64 random(std::random_device{}() ^ uint64_t(::getpid()) << 32);
    static const char digits[] = "0123456789abcdef";
    std::string id = std::to_string(::getpid()) + "-";
    for (uint64_t r = random(), i = 0; i < 8; ++i, r >>= 4) id += digits[r & 0xF];
    return id;
}

// Sets `dead` when the maker of `dir` is gone (rule 12): its owner file is not locked, or it has
// none. Returns the owner file, then locked, for the caller to close; -1 when there is none to
// close.
int claimDead(const fs::path& dir, bool& dead) {
    dead = false;
    const fs::path owner = dir / kOwnerFile;
    const int fd = ::open(owner.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == EACCES) {
        // Another user's: it can be told dead, not claimed.
        const int look = ::open(owner.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (look >= 0) {
            dead = !lockedByOther(look);
            ::close(look);
        }
        return -1;
    }
    if (fd < 0) {
        struct stat st {};
        dead = errno == ENOENT && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        return -1;
    }
    if (tryLockWhole(fd, owner)) {
        dead = true;
        return fd;
    }
    ::close(fd);
    return -1;
}

// Removes a scratch folder and all in it; the owner file and the folder last.
void removeScratch(const fs::path& dir, const EngineContext& context) {
    std::error_code ec;
    std::vector<fs::path> inside;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != kOwnerFile) inside.push_back(it->path());
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw IoError(dir.string() + ": フォルダを読めません（" + systemMessage(ec) + "）");
    for (const auto& p : inside) {
        if (fs::is_directory(fs::symlink_status(p, ec)))
            removeScratch(p, context);
        else
            removeFile(p, context);
    }
    if (fs::exists(fs::symlink_status(dir / kOwnerFile, ec))) removeFile(dir / kOwnerFile, context);
    if (fs::exists(fs::symlink_status(dir, ec))) removeFile(dir, context);
}

std::vector<fs::path> scratchFolders(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string table = scratchFolderTable(it->path().filename().string());
        if (table.empty() || !it->is_directory(ec) || it->is_symlink(ec)) continue;
        if (name.empty() || text::equalIgnoreCase(table, name)) found.push_back(it->path());
    }
    if (ec) throw IoError(folder.string() + ": フォルダを読めません（" + systemMessage(ec) + "）");
    return found;
}

}  // namespace

std::string scratchFolderTable(const std::string& fileName) {
    for (auto kind : {ScratchFolder::Kind::NewTable, ScratchFolder::Kind::Rewrite}) {
        const std::string prefix = prefixOf(kind);
        if (fileName.size() <= prefix.size() || fileName.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = fileName.substr(prefix.size());
        // "NAME.ID"; a folder of an earlier version of this program is just "NAME".
        const auto dot = rest.rfind('.');
        if (dot == std::string::npos || dot == 0) return rest;
        const std::string id = rest.substr(dot + 1);
        const bool isId = !id.empty() && id.find_first_not_of("0123456789abcdef-") == std::string::npos &&
                          id.find('-') != std::string::npos;
        return isId ? rest.substr(0, dot) : rest;
    }
    return {};
}

std::vector<fs::path> deadScratchFolders(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> dead;
    for (const auto& dir : scratchFolders(folder, name)) {
        bool isDead = false;
        const int fd = claimDead(dir, isDead);
        if (fd >= 0) ::close(fd);
        if (isDead) dead.push_back(dir);
    }
    return dead;
}

bool clearDeadScratchFolder(const fs::path& dir, const EngineContext& context) {
    bool dead = false;
    const int fd = claimDead(dir, dead);
    bool removed = false;
    if (dead) {
        try {
            removeScratch(dir, context);
            removed = true;
        } catch (const IoError&) {
            // Left for pdx check to report: it is in no one's way, each maker has its own name.
        }
    }
    if (fd >= 0) ::close(fd);
    return removed;
}

void clearDeadScratchFolders(const fs::path& folder, const std::string& name, const EngineContext& context) {
    bool removed = false;
    for (const auto& dir : scratchFolders(folder, name)) removed = clearDeadScratchFolder(dir, context) || removed;
    if (removed) syncFolder(folder, context);
}

ScratchFolder::ScratchFolder(const fs::path& folder, Kind kind, const std::string& name, const EngineContext& context)
    : context_(context) {
    CreationLock lock(folder, name, context_);
    clearDeadScratchFolders(folder, name, context_);
    std::error_code ec;
    for (int attempt = 0;; ++attempt) {
        path_ = folder / (prefixOf(kind) + name + "." + uniqueId());
        context_.beforeWrite("create folder");
        if (fs::create_directory(path_, ec)) break;
        if ((ec && ec != std::errc::file_exists) || attempt == 100)
            throw IoError(path_.string() + ": フォルダを作成できません（" + systemMessage(ec) + "）");
    }
    const fs::path owner = path_ / kOwnerFile;
    try {
        context_.beforeWrite("create file");
        owner_ = ::open(owner.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (owner_ < 0) throw IoError(owner.string() + ": ファイルを作れません（" + systemMessage(errno) + "）");
        if (!tryLockWhole(owner_, owner)) throw IoError(owner.string() + ": ロックできません");
    } catch (...) {
        if (owner_ >= 0) ::close(owner_);
        owner_ = -1;
        try {
            removeScratch(path_, context_);
        } catch (...) {
            // Without a locked owner file it is a leftover the next of the name clears.
        }
        throw;
    }
}

ScratchFolder::~ScratchFolder() {
    try {
        removeScratch(path_, context_);
    } catch (...) {
        // Its owner file goes unlocked with the descriptor: the next of the name clears it.
    }
    ::close(owner_);
}

}  // namespace pdx
