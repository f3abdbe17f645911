#pragma once
// The journal's layout and the helpers its writer and its playback share: for the journal
// files of this folder only (transaction.cpp, transaction_commit.cpp, journal_playback.cpp).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/error.h"
#include "engine/paradox/format/context.h"
#include "engine/paradox/format/file.h"
#include "engine/system_message.h"

namespace pdx::journal {

inline constexpr char kMagic[8] = {'P', 'D', 'X', 'J', 'R', 'N', 'L', '1'};
// A table's journal within a commit of several tables: the super-journal's name follows.
inline constexpr char kSuperMagic[8] = {'P', 'D', 'X', 'J', 'R', 'N', 'L', '2'};
// The super-journal: the names of the tables of its commit.
inline constexpr char kSuperJournalMagic[8] = {'P', 'D', 'X', 'S', 'U', 'P', 'R', '1'};
inline constexpr uint64_t kAbsent = ~uint64_t{0};  // original size of a file the commit creates
// Pages go to the files, the journal and the scratch file in runs of up to this many bytes.
inline constexpr size_t kChunk = size_t(1) << 20;

inline void put64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += char(v >> (8 * i));
}

// Sequential reads of a journal file up to `end`, in chunks, failing on a short one: a journal
// of any size is played back in the same memory.
struct JournalReader {
    static constexpr size_t kBuffer = size_t(1) << 20;
    const File& file;
    uint64_t end;
    uint64_t pos = 0;
    bool ok = true;
    std::string buffer;
    uint64_t bufferAt = 0;

    bool fits(uint64_t n) {
        if (ok && pos <= end && n <= end - pos) return true;
        ok = false;
        return false;
    }
    void read(void* out, uint64_t n) {
        if (!fits(n)) return;
        auto* dst = static_cast<char*>(out);
        while (n > 0) {
            if (pos < bufferAt || pos >= bufferAt + buffer.size()) {
                bufferAt = pos;
                buffer.resize(size_t(std::min<uint64_t>(kBuffer, end - pos)));
                file.read(pos, buffer.size(), buffer.data());
            }
            const size_t k = size_t(std::min<uint64_t>(n, bufferAt + buffer.size() - pos));
            std::memcpy(dst, buffer.data() + (pos - bufferAt), k);
            dst += k;
            pos += k;
            n -= k;
        }
    }
    uint64_t u64() {
        uint8_t b[8] = {};
        read(b, 8);
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(b[i]) << (8 * i);
        return ok ? v : 0;
    }
    std::string take(uint64_t n) {
        if (!fits(n)) return {};
        std::string s(size_t(n), '\0');
        read(s.data(), n);
        return s;
    }
    void skip(uint64_t n) {
        if (fits(n)) pos += n;
    }
};

// The checksum of a file's first `len` bytes, read in chunks.
inline uint64_t checksumOf(const File& f, uint64_t len) {
    uint64_t h = 1469598103934665603ull;
    std::string chunk;
    for (uint64_t pos = 0; pos < len;) {
        chunk.resize(size_t(std::min<uint64_t>(JournalReader::kBuffer, len - pos)));
        f.read(pos, chunk.size(), chunk.data());
        for (unsigned char c : chunk) h = (h ^ c) * 1099511628211ull;
        pos += chunk.size();
    }
    return h;
}

inline void removeFile(const std::filesystem::path& p, const EngineContext& context) {
    context.beforeWrite("remove");
    std::error_code ec;
    std::filesystem::remove(p, ec);
    if (ec) throw IoError(p.string() + ": 削除できません（" + systemMessage(ec) + "）");
}

}  // namespace pdx::journal
