#pragma once
// The private folder a fuzz target works in, and how its input files are put there. The folder
// is made once per process, in memory (/dev/shm) where it can be, since every run writes files,
// and removed with everything in it when the process ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "engine/paradox/format/context.h"

namespace pdxfuzz {

// The engine context of every target: no fsync. A crash of the machine is no input here, and
// waiting for the disk would take most of each run.
inline const std::shared_ptr<const pdx::EngineContext>& fuzzContext() {
    static const std::shared_ptr<const pdx::EngineContext> context = [] {
        auto c = std::make_shared<pdx::EngineContext>();
        c->durable = false;
        return c;
    }();
    return context;
}

class FuzzFolder {
public:
    explicit FuzzFolder(const std::string& prefix) {
        std::string base = "/tmp";
        if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
        std::error_code ec;
        if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) base = "/dev/shm";
        std::string tmpl = base + "/" + prefix + "-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = tmpl;
    }
    ~FuzzFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    FuzzFolder(const FuzzFolder&) = delete;
    FuzzFolder& operator=(const FuzzFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Puts `bytes` into the file `p`; a target that cannot set up its input stops at once.
inline void writeFile(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) {
        std::perror(p.c_str());
        std::abort();
    }
}

// The input of a target that opens a table: the bytes of a .DB, optionally followed by
// kBlobSeparator and the bytes of its .MB. Writes them as `stem`.DB and `stem`.MB in `dir`
// (no .MB without the separator) and returns the .DB's bytes.
constexpr std::string_view kBlobSeparator = "\n==PDX-MB==\n";

inline std::string_view writeTableInput(const std::filesystem::path& dir, const std::string& stem,
                                        std::string_view input) {
    std::string_view dbBytes = input;
    const auto mb = dir / (stem + ".MB");
    if (size_t cut = input.find(kBlobSeparator); cut != std::string_view::npos) {
        dbBytes = input.substr(0, cut);
        writeFile(mb, input.substr(cut + kBlobSeparator.size()));
    } else {
        std::error_code ec;
        std::filesystem::remove(mb, ec);
    }
    writeFile(dir / (stem + ".DB"), dbBytes);
    return dbBytes;
}

}  // namespace pdxfuzz
