// libFuzzer target: the table reader on arbitrary bytes.
//
// Input layout: the bytes of a .DB, optionally followed by the separator kBlobSeparator
// (fuzz_folder.h) and the bytes of its .MB. Both are written into a private folder (made once
// per process), then the table is opened and its schema, every record and every value (blobs
// included) read.
// The reader may refuse damaged input only with pdx::Error or std::out_of_range; anything
// else (another exception, a crash, a sanitizer report, a hang) is a finding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "engine/error.h"
#include "engine/paradox/table/table.h"
#include "fuzz_folder.h"

namespace {

struct Workspace {
    pdxfuzz::FuzzFolder folder{"pdx-fuzz"};
    std::filesystem::path dir = folder.path(), db = dir / "FUZZ.DB";
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

size_t hashBytes(const std::string& s) {
    size_t h = 0;
    for (char c : s) h = h * 31 + static_cast<unsigned char>(c);
    return h;
}

// Touches every byte of a value so that a bad length or pointer shows up under ASan.
size_t consume(const pdx::Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return hashBytes(*s);
    if (const auto* b = std::get_if<pdx::Bytes>(&v)) return hashBytes(b->data);
    if (const auto* d = std::get_if<pdx::Decimal>(&v)) return hashBytes(d->text);
    return v.index();
}

void readAll(const std::filesystem::path& path) {
    pdx::Table table(path, *pdxfuzz::fuzzContext());
    volatile size_t sink = 0;
    const auto& schema = table.schema();
    for (const auto& f : schema.fields) sink = sink + f.name.size() + size_t(f.width());
    sink = sink + table.header().tableName.size() + size_t(table.codePage());
    const int64_t n = table.recordCount();
    const int fields = int(schema.fields.size());
    // One lock for the scan, as a reader of many records takes it: a scope per value would
    // spend most of the run in lock and stat calls that read no byte of the input.
    std::optional<pdx::Table::ReadScope> scan(std::in_place, table);
    for (int64_t i = 0; i < n; ++i) {
        std::string_view raw;
        try {
            raw = table.rawRecord(i);
        } catch (const pdx::EncryptedError&) {
            return;  // nothing more can be read
        }
        // Copy: blob reads must not disturb the record bytes, and the copy is what value() sees.
        const std::string rec(raw);
        for (int f = 0; f < fields; ++f) {
            try {
                sink = sink + consume(table.value(rec, f));
            } catch (const pdx::Error&) {
                // A damaged value; the rest of the record may still be readable.
            }
        }
    }
    // The whole-record path too, once, with a scope of its own.
    scan.reset();
    if (n > 0) {
        try {
            for (const auto& v : table.record(n - 1)) sink = sink + consume(v);
        } catch (const pdx::Error&) {}
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Workspace& w = workspace();
    pdxfuzz::writeTableInput(w.dir, "FUZZ", std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        readAll(w.db);
    } catch (const pdx::Error&) {
    } catch (const std::out_of_range&) {}
    return 0;
}
