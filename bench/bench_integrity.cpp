// What referential integrity costs a change: the same changes on two copies of one pair of
// tables, "rules" with a .VAL on each side joining them, "plain" without.
//
// P.DB is the sales table of bench_support.h with 1,000,000 records (key k); C.DB holds 10,000
// records (id, k) whose k names an odd key of P. Each change opens a TableWriter, as one pdx
// statement does, makes it and commits:
//
//   BM_ChildInsert/plain|rules   a record of C whose k names a record of P (found through P's key)
//   BM_ParentDelete/plain|rules  a record of P with an even key, which no record of C names (the
//                                k of every record of C is read once per statement)
//
// main() prints rules / plain for each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRecords = 1000000, kChildren = 10000;
constexpr int kChanges = 20;

void put(std::string& b, size_t at, std::string_view bytes) {
    b.replace(at, bytes.size(), bytes);
}
void put16(std::string& b, size_t at, uint16_t v) {
    pdx::putLe16(reinterpret_cast<uint8_t*>(b.data()) + at, v);
}

// The .VAL's closing list of the table's fields.
std::string fieldList(const fs::path& db) {
    const pdx::TableHeader h = pdx::Table(db).header();
    const size_t n = h.schema.fields.size();
    std::string b(6 + 4 * n, '\0');
    put16(b, 0, uint16_t(n));
    for (size_t i = 0; i < n; ++i) {
        put16(b, 6 + 2 * i, uint16_t(i + 1));
        b[6 + 2 * n + 2 * i] = char(h.schema.fields[i].type);
        b[6 + 2 * n + 2 * i + 1] = char(h.schema.fields[i].sizeByte);
    }
    b += std::string(79, '\0');
    for (const auto& f : h.schema.fields) b += f.name + '\0';
    return b;
}

// A .VAL without field rules: its header, the referential integrity part, the field list.
void writeVal(const fs::path& db, const std::string& integrity) {
    std::string b(0x35, '\0');
    b[1] = 0x0B;
    pdx::putLe32(reinterpret_cast<uint8_t*>(b.data()) + 0x09, uint32_t(0x35 + integrity.size()));
    pdx::putLe32(reinterpret_cast<uint8_t*>(b.data()) + 0x0D, 0x35);
    b += integrity + fieldList(db);
    std::ofstream(fs::path(db).replace_extension(".VAL"), std::ios::binary).write(b.data(), std::streamsize(b.size()));
}

// C's field 2 (k) names P's key (field 1); update rule prohibit. The layout is referential.h's.
void joinTables(const fs::path& parent, const fs::path& child) {
    std::string c(2 + 0x1E0 + 2, '\0');
    put16(c, 0, 1);
    put(c, 2, "rule");
    put(c, 2 + 0x40, "k");
    put16(c, 2 + 0xB2, 2);
    put(c, 2 + 0xD4, parent.filename().string());
    put16(c, 2 + 0x19E, 1);
    put16(c, 2 + 0x1A0, 2);
    put16(c, 2 + 0x1C0, 1);
    writeVal(child, c);

    std::string p(2 + 2 + 0xB6 + 2 + 0x12A, '\0');
    put16(p, 2, 1);
    put16(p, 4 + 0x94, 1);
    put16(p, 4 + 0x96, 1);
    put16(p, 4 + 0xB6, 1);
    const size_t e = 4 + 0xB6 + 2;
    put(p, e, "rule");
    put(p, e + 0x40, child.filename().string());
    put(p, e + 0x92, "k");
    put16(p, e + 0x104, 2);
    put16(p, e + 0x10A, 2);
    writeVal(parent, p);
}

struct Fixture : bench::SalesPair {
    std::map<std::string, fs::path> children;  // the parents are the pair's sales tables

    Fixture() : SalesPair("pdx-bench-integrity", "rules", kRecords, "P.DB") {
        for (const char* kind : {"plain", "rules"}) {
            children[kind] = folder.path() / kind / "C.DB";
            pdx::CreateOptions o;
            o.keyFieldCount = 1;
            pdx::createTable(children[kind], {{"id", pdx::FieldType::Long, 4}, {"k", pdx::FieldType::Long, 4}}, o);
            pdx::TableWriter w(children[kind]);
            for (int i = 0; i < kChildren; ++i)
                w.insert({int64_t(i + 1), int64_t(2 * (bench::mix(uint32_t(i)) % (kRecords / 2)) + 1)});
            w.commit();
        }
        joinTables(tables["rules"], children["rules"]);
        if (!pdx::readOnlyReason(children["rules"], pdx::Table(children["rules"]).header()).empty() ||
            !pdx::readOnlyReason(tables["rules"], pdx::Table(tables["rules"]).header()).empty())
            throw std::runtime_error("the joined tables are read-only");
    }
};

Fixture& fixture() {
    return bench::sharedFixture<Fixture>();
}

const char* kindOf(benchmark::State& state) {
    return fixture().kindOf(state);
}

void BM_ChildInsert(benchmark::State& state) {
    const fs::path db = fixture().children.at(kindOf(state));
    uint32_t i = 0;
    for (auto _ : state) {
        pdx::TableWriter w(db);
        w.insert({int64_t(kChildren + ++i), int64_t(bench::mix(i) % kRecords + 1)});
        w.commit();
    }
    state.SetLabel(kindOf(state));
}

void BM_ParentDelete(benchmark::State& state) {
    bench::measureChange(state, fixture().tables.at(kindOf(state)), kindOf(state), [](pdx::TableWriter& w, uint32_t h) {
        int64_t at = int64_t(h % uint32_t(w.recordCount() - 1));
        if (std::get<int64_t>(w.record(at)[0]) % 2 == 1) ++at;  // keys are consecutive: the next is even
        w.remove(at);
    });
}

BENCHMARK(BM_ChildInsert)->Arg(0)->Arg(1)->Iterations(kChanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParentDelete)->Arg(0)->Arg(1)->Iterations(kChanges)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();  // made before any timing
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nReferential integrity against none, parent of %d records, child of %d:\n", kRecords, kChildren);
    const std::string suffix = "/iterations:" + std::to_string(kChanges);
    bench::printRatio("BM_ChildInsert time", reporter.seconds("BM_ChildInsert/1" + suffix),
                      reporter.seconds("BM_ChildInsert/0" + suffix));
    bench::printRatio("BM_ParentDelete time", reporter.seconds("BM_ParentDelete/1" + suffix),
                      reporter.seconds("BM_ParentDelete/0" + suffix));
}
