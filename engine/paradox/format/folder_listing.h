#pragma once
// One reading of a folder's entries, shared by the questions one piece of work asks about a
// table's files at one moment: which companions it has, which of them are read-only, which
// secondary indexes and .VAL it keeps. While a FolderListing::Scope lives on a thread, every
// reading of that folder on the thread (companions.h) answers from the one listing.
//
// A scope is for work that creates, removes and renames no file in the folder, and that runs
// while the table's lock keeps other writers out: what it reads is then what the folder holds.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pdx {

struct FolderEntry {
    std::filesystem::path path;
    bool directory = false;
};

class FolderListing {
public:
    // The entries of `folder` (read now, or taken from the scope that holds them). Throws
    // IoError when the folder cannot be read.
    static std::vector<FolderEntry> read(const std::filesystem::path& folder);

    class Scope {
    public:
        // Reads `folder` once, unless an outer scope on this thread already holds it.
        explicit Scope(const std::filesystem::path& folder);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::filesystem::path folder_;
        std::vector<FolderEntry> entries_;
        Scope* outer_;
        bool owns_ = false;
        friend class FolderListing;
    };

    // The folders this process has read the entries of, since it started: for tests and
    // measurements of how often a piece of work reads its folder.
    static uint64_t readings();
};

// The folder of a table's file, as the readings of its companions name it ("." for a bare name).
std::filesystem::path tableFolder(const std::filesystem::path& file);

}  // namespace pdx
