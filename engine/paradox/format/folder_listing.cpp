#include "engine/paradox/format/folder_listing.h"

#include <atomic>

#include "engine/error.h"
#include "engine/system_message.h"

namespace pdx {
namespace fs = std::filesystem;
namespace {

std::atomic<uint64_t> readingCount{0};
thread_local FolderListing::Scope* innermost = nullptr;

std::vector<FolderEntry> readNow(const fs::path& folder) {
    ++readingCount;
    std::vector<FolderEntry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // An entry whose type cannot be told (a link to nothing) is no folder; opening it says why.
        std::error_code typeError;
        entries.push_back({it->path(), it->is_directory(typeError)});
    }
    if (ec) throw IoError(folder.string() + ": フォルダを読めません（" + systemMessage(ec) + "）");
    return entries;
}

}  // namespace

std::vector<FolderEntry> FolderListing::read(const fs::path& folder) {
    for (const Scope* s = innermost; s; s = s->outer_)
        if (s->owns_ && s->folder_ == folder) return s->entries_;
    return readNow(folder);
}

FolderListing::Scope::Scope(const fs::path& folder) : folder_(folder), outer_(innermost) {
    bool held = false;
    for (const Scope* s = outer_; s && !held; s = s->outer_) held = s->owns_ && s->folder_ == folder;
    if (!held) {
        entries_ = readNow(folder);
        owns_ = true;
    }
    innermost = this;
}

FolderListing::Scope::~Scope() {
    innermost = outer_;
}

fs::path tableFolder(const fs::path& file) {
    return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

uint64_t FolderListing::readings() {
    return readingCount;
}

}  // namespace pdx
