// libFuzzer target: playing back a journal left beside a table.
//
// Input: the bytes of T.DB-journal. Before each run a private folder (made once per process,
// inside a parent folder of its own) gets fresh T.DB and T.PX files; then the journal is
// recovered as opening the table would. Playback may refuse input only with pdx::Error; it may
// change T.DB, T.PX and T.MB and remove the journal, and nothing else: a file made anywhere
// else in the folder or its parent, a crash, a sanitizer report or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <unistd.h>

#include "engine/error.h"
#include "engine/paradox/journal/transaction.h"
#include "fuzz_folder.h"

namespace {

namespace fs = std::filesystem;

struct Workspace {
    pdxfuzz::FuzzFolder parent{"pdx-fuzz-journal"};
    fs::path dir = parent.path() / "tables", db = dir / "T.DB";

    Workspace() { fs::create_directory(dir); }
};

using pdxfuzz::writeFile;

// Only the table's own files may be there after a playback.
void expectOnlyTheTable(const Workspace& w) {
    static const std::set<std::string> allowed = {"T.DB", "T.PX", "T.MB", "T.px", "T.mb",
                                                  "T.Px", "T.pX", "T.Mb", "T.mB", "T.DB-journal"};
    for (const auto& e : fs::directory_iterator(w.parent.path()))
        if (e.path() != w.dir) {
            std::fprintf(stderr, "playback made %s beside the folder\n", e.path().c_str());
            std::abort();
        }
    for (const auto& e : fs::directory_iterator(w.dir))
        if (!allowed.count(e.path().filename().string())) {
            std::fprintf(stderr, "playback made %s\n", e.path().c_str());
            std::abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Workspace w;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(w.dir)) fs::remove_all(e.path(), ec);
    writeFile(w.db, std::string(4096, 'd'));
    writeFile(w.dir / "T.PX", std::string(2048, 'p'));
    writeFile(pdx::journalPathFor(w.db), std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        pdx::recoverJournal(w.db, *pdxfuzz::fuzzContext());
    } catch (const pdx::Error&) {
        // Refused: the journal is kept for inspection.
    }
    expectOnlyTheTable(w);
    return 0;
}
