// Write speed of TableWriter, and what one small change costs in bytes written.
//
// Records have eight fields (Long key, Alpha 20, Alpha 40, Short, Number, Currency, Date,
// Logical), the same values on every side, made before the timed part.
//
//   BM_InsertKeyed100k/ascending  new keyed table, 100,000 inserts in key order, one commit
//   BM_InsertKeyed100k/random     the same records inserted in a shuffled order
//   BM_PxlibWrite100k             pxlib: PX_create_file (keyed .DB) and PX_put_record of the
//                                 same records in key order, then PX_close
//   BM_PxlibWrite100kInMemory     the same into a memory stream saved to the file at the end
//                                 (pxlib seeks and re-reads around each record it puts)
//   BM_UpdateOne_1M / _1k         a TableWriter open on an unkeyed table of 1,000,000 (1,000)
//                                 records; each iteration updates one record and commits.
//                                 Counter bytes_per_update: bytes handed to write() per
//                                 iteration (the journal included), from wchar in /proc/self/io.
//   BM_WriterPerChange/files:N    what a statement does: a new TableWriter on a table of 1,000
//                                 records, one update, commit, close; in a folder of N files
//                                 (the others empty). Each writer reads the folder once for
//                                 Paradox's lock files; files:1 is the baseline.
//
// Our commits sync the files and the folder; pxlib does not sync. Tables go to a temporary
// folder under $TMPDIR (or /tmp) that is removed at exit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/paradox/ddl/create.h"
#include "engine/paradox/write/writer.h"

// paradox.h has no C++ guard.
extern "C" {
#include <paradox.h>
}

namespace {

namespace fs = std::filesystem;

constexpr int kInsertRecords = 100'000;

// The source data of one record, from which both writers encode.
struct Row {
    int32_t id;
    char name[21];
    char street[41];
    int16_t qty;
    double weight, price;
    int32_t born;  // day number, 0001-01-01 = day 1
    bool active;
};

Row makeRow(int i) {
    Row r{};
    r.id = i + 1;
    std::snprintf(r.name, sizeof r.name, "Name %07d", i);
    std::snprintf(r.street, sizeof r.street, "%d Long Street Number %d, Town %d", i % 997, i, i % 31);
    r.qty = int16_t(i % 30000 - 15000);
    r.weight = i * 0.25 - 1000.5;
    r.price = (i % 100000) / 100.0;
    r.born = pdx::daysFromCivil(1950 + i % 70, 1 + i % 12, 1 + i % 28);
    r.active = i % 2;
    return r;
}

std::vector<pdx::Value> valuesOf(const Row& r) {
    return {
        int64_t(r.id), std::string(r.name), std::string(r.street), int64_t(r.qty), r.weight, r.price, pdx::Date{r.born},
        r.active};
}

std::vector<pdx::Field> benchFields() {
    using T = pdx::FieldType;
    return {{"Id", T::Long, 0},       {"Name", T::Alpha, 20},    {"Street", T::Alpha, 40}, {"Qty", T::Short, 0},
            {"Weight", T::Number, 0}, {"Price", T::Currency, 0}, {"Born", T::Date, 0},     {"Active", T::Logical, 0}};
}

const std::vector<Row>& rows() {
    static const std::vector<Row> all = [] {
        std::vector<Row> v;
        for (int i = 0; i < kInsertRecords; ++i) v.push_back(makeRow(i));
        return v;
    }();
    return all;
}

// A fixed shuffle (SplitMix64-driven Fisher-Yates).
const std::vector<int>& shuffledOrder() {
    static const std::vector<int> order = [] {
        std::vector<int> v(kInsertRecords);
        for (int i = 0; i < kInsertRecords; ++i) v[size_t(i)] = i;
        uint64_t s = 42;
        for (size_t i = v.size() - 1; i > 0; --i) {
            uint64_t z = (s += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            std::swap(v[i], v[size_t(z % (i + 1))]);
        }
        return v;
    }();
    return order;
}

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "pdx-bench-write-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // Empties the folder between iterations.
    void clear() const {
        for (const auto& e : fs::directory_iterator(path_)) fs::remove_all(e.path());
    }

private:
    fs::path path_;
};

const ScratchDir& scratch() {
    static ScratchDir dir;
    return dir;
}

// Bytes this process has handed to write() and friends so far.
uint64_t bytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    throw std::runtime_error("/proc/self/io has no wchar");
}

// ---- inserting ----

void insertOurs(const fs::path& db, const std::vector<std::vector<pdx::Value>>& values, const std::vector<int>* order) {
    pdx::CreateOptions options;
    options.keyFieldCount = 1;
    options.codePage = 932;
    pdx::createTable(db, benchFields(), options);
    pdx::TableWriter w(db);
    if (order) {
        for (int i : *order) w.insert(values[size_t(i)]);
    } else {
        for (const auto& v : values) w.insert(v);
    }
    w.commit();
    if (w.recordCount() != kInsertRecords) throw std::runtime_error("wrong record count");
}

void BM_InsertKeyed100k(benchmark::State& state) {
    const bool random = state.range(0) != 0;
    std::vector<std::vector<pdx::Value>> values;
    for (const Row& r : rows()) values.push_back(valuesOf(r));
    const fs::path db = scratch().path() / "OURS.DB";
    for (auto _ : state) {
        state.PauseTiming();
        scratch().clear();
        state.ResumeTiming();
        insertOurs(db, values, random ? &shuffledOrder() : nullptr);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kInsertRecords);
    state.SetLabel(random ? "random" : "ascending");
}
BENCHMARK(BM_InsertKeyed100k)->ArgName("random")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void quietPxlib(pxdoc_t*, int level, const char* msg, void*) {
    if (level != PX_Warning) std::fprintf(stderr, "pxlib: %s\n", msg ? msg : "");
}

// Writes the rows with pxlib through `create` (which calls PX_create_file or PX_create_fp).
template <class Create>
void writePxlib(Create&& create) {
    pxdoc_t* doc = PX_new2(quietPxlib, nullptr, nullptr, nullptr);
    if (!doc) throw std::runtime_error("PX_new2 failed");
    const auto fields = benchFields();
    const char types[] = {pxfLong, pxfAlpha, pxfAlpha, pxfShort, pxfNumber, pxfCurrency, pxfDate, pxfLogical};
    const int n = int(fields.size());
    // pxlib takes ownership of the field array and the names: give it its own allocations.
    auto* px = static_cast<pxfield_t*>(doc->malloc(doc, sizeof(pxfield_t) * size_t(n), "bench fields"));
    for (int i = 0; i < n; ++i) {
        px[i].px_fname = PX_strdup(doc, fields[size_t(i)].name.c_str());
        px[i].px_ftype = types[i];
        px[i].px_flen = fields[size_t(i)].width();
        px[i].px_fdc = 0;
    }
    if (create(doc, px, n) < 0) throw std::runtime_error("pxlib could not create the table");
    PX_set_tablename(doc, "PXLIB");
    PX_set_value(doc, "numprimkeys", 1);
    PX_set_value(doc, "codepage", 932);
    std::vector<char> rec(size_t(PX_get_recordsize(doc)));
    for (const Row& r : rows()) {
        std::memset(rec.data(), 0, rec.size());
        char* p = rec.data();
        PX_put_data_long(doc, p, 4, r.id);
        PX_put_data_alpha(doc, p + 4, 20, const_cast<char*>(r.name));
        PX_put_data_alpha(doc, p + 24, 40, const_cast<char*>(r.street));
        PX_put_data_short(doc, p + 64, 2, r.qty);
        PX_put_data_double(doc, p + 66, 8, r.weight);
        PX_put_data_double(doc, p + 74, 8, r.price);
        PX_put_data_long(doc, p + 82, 4, r.born);
        PX_put_data_byte(doc, p + 86, 1, char(r.active ? 1 : 0));
        if (PX_put_record(doc, rec.data()) < 0) throw std::runtime_error("PX_put_record failed");
    }
    PX_close(doc);
    PX_delete(doc);
}

void BM_PxlibWrite100k(benchmark::State& state) {
    PX_boot();
    rows();
    const fs::path db = scratch().path() / "PXLIB.DB";
    for (auto _ : state) {
        state.PauseTiming();
        scratch().clear();
        state.ResumeTiming();
        writePxlib([&](pxdoc_t* doc, pxfield_t* px, int n) {
            return PX_create_file(doc, px, n, db.c_str(), pxfFileTypIndexDB);
        });
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kInsertRecords);
}
BENCHMARK(BM_PxlibWrite100k)->Unit(benchmark::kMillisecond);

void BM_PxlibWrite100kInMemory(benchmark::State& state) {
    PX_boot();
    rows();
    const fs::path db = scratch().path() / "PXLIB.DB";
    std::vector<char> image(size_t(64) << 20);
    for (auto _ : state) {
        state.PauseTiming();
        scratch().clear();
        state.ResumeTiming();
        FILE* mem = ::fmemopen(image.data(), image.size(), "w+");
        if (!mem) throw std::runtime_error("fmemopen failed");
        writePxlib(
            [&](pxdoc_t* doc, pxfield_t* px, int n) { return PX_create_fp(doc, px, n, mem, pxfFileTypIndexDB); });
        std::fflush(mem);
        std::fseek(mem, 0, SEEK_END);
        const long size = std::ftell(mem);
        std::fclose(mem);
        FILE* out = std::fopen(db.c_str(), "wb");
        if (!out || std::fwrite(image.data(), 1, size_t(size), out) != size_t(size) || std::fclose(out) != 0)
            throw std::runtime_error("cannot save " + db.string());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kInsertRecords);
}
BENCHMARK(BM_PxlibWrite100kInMemory)->Unit(benchmark::kMillisecond);

// ---- updating one record ----

// Record `index` of an update table, version `n` (0 when the table is made). Only Qty and Weight
// change between versions, the same way for every record, so that the bytes an update changes
// depend on its slot in the block and on `n`, not on where in the table the record lies.
std::vector<pdx::Value> updatable(int index, int64_t n) {
    std::vector<pdx::Value> v = valuesOf(makeRow(index));
    v[3] = int64_t(n % 20000 + 7);  // Qty
    v[4] = double(n) * 1.5 + 0.25;  // Weight
    return v;
}

// An unkeyed table of `records` rows written with our writer, made once per size in a folder
// of its own (the insert benchmarks empty theirs).
fs::path unkeyedTable(int records) {
    static ScratchDir tables;
    // Names of one length, as the journal holds the names.
    const fs::path db = tables.path() / (records >= 1'000'000 ? "U1M.DB" : "U1K.DB");
    if (fs::exists(db)) return db;
    pdx::createTable(db, benchFields(), pdx::CreateOptions{});
    pdx::TableWriter w(db);
    for (int i = 0; i < records; ++i) w.insert(updatable(i, 0));
    w.commit();
    return db;
}

void updateOne(benchmark::State& state, int records) {
    const fs::path db = unkeyedTable(records);
    pdx::TableWriter w(db);
    const int perBlock = w.header().recordsPerBlock();
    const int fullBlocks = records / perBlock;
    // Every slot of a block in turn, in blocks spread over the table, so that both sizes see
    // the same mix of records that straddle a page boundary.
    // Versions go on from run to run (with --benchmark_repetitions), so that every update
    // changes the record.
    static std::map<int, int64_t> versions;
    int64_t& n = versions[records];
    const uint64_t before = bytesWritten();
    for (auto _ : state) {
        const int64_t slot = n % perBlock, block = (n * 131) % fullBlocks;
        const int64_t index = block * perBlock + slot;
        w.update(index, updatable(int(index), n + 1));
        w.commit();
        ++n;
    }
    const uint64_t after = bytesWritten();
    state.counters["bytes_per_update"] = double(after - before) / double(state.iterations());
}

// A multiple of the 47 records of 87 bytes that a 4 KiB block holds.
constexpr int kUpdates = 47 * 20;

void BM_UpdateOne_1M(benchmark::State& state) {
    updateOne(state, 1'000'000);
}
void BM_UpdateOne_1k(benchmark::State& state) {
    updateOne(state, 1'000);
}
BENCHMARK(BM_UpdateOne_1M)->Iterations(kUpdates)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateOne_1k)->Iterations(kUpdates)->Unit(benchmark::kMicrosecond);

// ---- a writer per change, beside other files ----

void BM_WriterPerChange(benchmark::State& state) {
    const int files = int(state.range(0));
    static std::map<int, std::unique_ptr<ScratchDir>> folders;
    auto& folder = folders[files];
    if (!folder) {
        folder = std::make_unique<ScratchDir>();
        pdx::createTable(folder->path() / "U1K.DB", benchFields(), pdx::CreateOptions{});
        pdx::TableWriter w(folder->path() / "U1K.DB");
        for (int i = 0; i < 1000; ++i) w.insert(updatable(i, 0));
        w.commit();
        for (int i = 0; i < files - 1; ++i) std::ofstream(folder->path() / ("F" + std::to_string(i) + ".TXT"));
    }
    const fs::path db = folder->path() / "U1K.DB";
    int64_t n = 0;
    for (auto _ : state) {
        pdx::TableWriter w(db);
        w.update(n % 1000, updatable(int(n % 1000), n + 1));
        w.commit();
        ++n;
    }
}
BENCHMARK(BM_WriterPerChange)->ArgName("files")->Arg(1)->Arg(10'000)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
