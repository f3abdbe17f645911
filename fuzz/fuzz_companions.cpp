// libFuzzer target: the files beside a table, the .VAL and a secondary index, on arbitrary
// bytes.
//
// Input layout: the bytes of C.VAL, optionally followed by kIndexSeparator and the bytes of
// C.X02, optionally followed by kHintSeparator and the bytes of C.Y02. The table itself is
// fixed: C.DB of the joins samples (a child of A.db and B.db, with secondary indexes on both
// of its foreign keys), copied with its parents into a private folder anew for every input.
// Then the table is read, checked as pdx check does, and changed through the writer: an
// insert, an update and a commit; then its parents' first records deleted and their next
// renumbered, which needs a look for their children.
//
// Damaged companions may be refused only with pdx::Error (or std::out_of_range from a
// reader); a crash, another exception, a sanitizer report, a hang or unbounded memory is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <unistd.h>

#include "engine/error.h"
#include "engine/paradox/check/check.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "fuzz_folder.h"

#ifndef PDX_FUZZ_JOINS
#error "PDX_FUZZ_JOINS names the folder of the joins samples"
#endif

namespace {

constexpr std::string_view kIndexSeparator = "\n==PDX-X02==\n";
constexpr std::string_view kHintSeparator = "\n==PDX-Y02==\n";

// The fixed files, read once: the table, its parents and the companions the input does not
// replace.
const char* const kFixed[] = {"A.db", "A.PX", "A.VAL", "B.db", "B.PX", "B.VAL", "C.DB", "C.PX", "C.X03", "C.Y03"};

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        std::perror(p.c_str());
        std::abort();
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using pdxfuzz::writeFile;

struct Workspace {
    pdxfuzz::FuzzFolder folder{"pdx-fuzz-companions"};
    std::filesystem::path dir = folder.path();
    std::map<std::string, std::string> fixed;

    Workspace() {
        for (const char* name : kFixed) fixed[name] = readFile(std::filesystem::path(PDX_FUZZ_JOINS) / name);
    }

    // Everything a former run left (a journal, lock files, a rewritten index) goes first.
    void reset() {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(e.path(), ec);
        for (const auto& [name, bytes] : fixed) writeFile(dir / name, bytes);
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

size_t consume(const pdx::Value& v) {
    size_t h = v.index();
    if (const auto* s = std::get_if<std::string>(&v))
        for (char c : *s) h = h * 31 + static_cast<unsigned char>(c);
    return h;
}

void readTable(const std::filesystem::path& db) {
    pdx::Table table(db, *pdxfuzz::fuzzContext());
    volatile size_t sink = 0;
    for (int64_t i = 0; i < table.recordCount(); ++i)
        for (const auto& v : table.record(i)) sink = sink + consume(v);
}

void check(const std::filesystem::path& db) {
    const pdx::CheckReport report = pdx::checkTableReport(db, 0, *pdxfuzz::fuzzContext());
    volatile size_t sink = report.problems.size() + report.breaches.size() + report.notes.size();
    (void)sink;
}

// The records the samples' own tests put in: a child of A = 1 with a blank B, and the first
// record moved to the parents A = 3 and B = 4.
void change(const std::filesystem::path& db) {
    pdx::TableWriter writer(db, *pdxfuzz::fuzzContext());
    writer.insert({pdx::Value(int64_t(7)), pdx::Value(int64_t(1)), pdx::Value{}});
    if (writer.recordCount() > 0)
        writer.update(0, {pdx::Value(int64_t(1)), pdx::Value(int64_t(3)), pdx::Value(int64_t(4))});
    writer.commit();
}

// A parent's delete and key change look for children in C.DB, through whatever its files hold.
void changeParents(const std::filesystem::path& dir) {
    for (const char* name : {"A.db", "B.db"}) {
        pdx::TableWriter writer(dir / name, *pdxfuzz::fuzzContext());
        if (writer.recordCount() == 0) continue;
        writer.remove(0);
        if (writer.recordCount() > 0) writer.update(0, {pdx::Value(int64_t(50))});
        writer.commit();
    }
}

template <class F>
void tolerate(F&& step) {
    try {
        step();
    } catch (const pdx::Error&) {
    } catch (const std::out_of_range&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Workspace& w = workspace();
    w.reset();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view val = input, x, y;
    bool haveX = false, haveY = false;
    if (size_t cut = val.find(kIndexSeparator); cut != std::string_view::npos) {
        x = val.substr(cut + kIndexSeparator.size());
        val = val.substr(0, cut);
        haveX = true;
        if (size_t hint = x.find(kHintSeparator); hint != std::string_view::npos) {
            y = x.substr(hint + kHintSeparator.size());
            x = x.substr(0, hint);
            haveY = true;
        }
    }
    writeFile(w.dir / "C.VAL", val);
    if (haveX) writeFile(w.dir / "C.X02", x);
    if (haveY) writeFile(w.dir / "C.Y02", y);

    const auto db = w.dir / "C.DB";
    tolerate([&] { readTable(db); });
    check(db);  // never throws, whatever the files hold
    tolerate([&] { change(db); });
    tolerate([&] { changeParents(w.dir); });
    tolerate([&] { readTable(db); });
    check(db);
    return 0;
}
