// Read speed of the table reader against pxlib on a generated table of a million records.
//
// The table (Long key, Alpha 20, Alpha 40, Short, Number, Currency, Date, Logical, Time, Long)
// is written once per run with pxlib into a temporary folder and removed at exit. Each
// benchmark does the same work both ways:
//   OpenFirst50  open the table and decode every value of the first 50 records
//   DecodeAll    open the table and decode every value of every record
// Alpha text is converted to UTF-8 on both sides (pxlib: target encoding UTF-8).
// After the runs, the ratios the project aims at are printed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_support.h"
#include "engine/paradox/table/table.h"

// paradox.h has no C++ guard.
extern "C" {
#include <paradox.h>
}

namespace {

// Times two Paradox readers over one generated file. main() builds the Fixture before the first
// timing, so no benchmark pays for writing the table. Each iteration then opens the file anew and
// hands it to decodeOurs or decodePxlib, which walk records and fields in the same order and add
// something from each decoded value to the shared g_sink. The TimesReporter keeps the measured
// times, and printRatios divides them once all the runs are over.
constexpr int kRecords = 1'000'000;
constexpr int kFirst = 50;

// Sink for values, so the work is not optimised away.
size_t g_sink = 0;

// Error callback given to PX_new2. Warnings are dropped, other levels go to stderr, and a null
// message prints as empty text because %s must not get a null pointer.
void quietPxlib(pxdoc_t*, int level, const char* msg, void*) {
    if (level != PX_Warning) std::fprintf(stderr, "pxlib: %s\n", msg ? msg : "");
}

// Owns one pxlib document. close() may be called early, as generate() does, and the destructor
// calls it again; the closed flag lets PX_close run only once. Copying is deleted because two
// owners would both delete the document.
struct PxDoc {
    pxdoc_t* doc;
    PxDoc() : doc(PX_new2(quietPxlib, nullptr, nullptr, nullptr)) {
        if (!doc) throw std::runtime_error("PX_new2 failed");
    }
    ~PxDoc() {
        // PX_close still works on the document, so it has to come before PX_delete.
        close();
        PX_delete(doc);
    }
    void close() {
        if (!closed) PX_close(doc);
        closed = true;
    }
    bool closed = false;
    PxDoc(const PxDoc&) = delete;
    PxDoc& operator=(const PxDoc&) = delete;
};

// One column: its name, its pxlib type code and the bytes it takes in a record.
struct FieldSpec {
    const char* name;
    char type;
    int len;
};
// The order and lengths here are the record layout: 4+20+40+2+8+8+4+1+4+4 = 95 bytes. generate()
// writes its values in this order with offsets of its own, so a changed column must be changed
// there too.
constexpr FieldSpec kFields[] = {
    {"Id", pxfLong, 4},       {"Name", pxfAlpha, 20},    {"Street", pxfAlpha, 40}, {"Qty", pxfShort, 2},
    {"Weight", pxfNumber, 8}, {"Price", pxfCurrency, 8}, {"Born", pxfDate, 4},     {"Active", pxfLogical, 1},
    {"At", pxfTime, 4},       {"Group", pxfLong, 4},
};
constexpr int kFieldCount = int(sizeof kFields / sizeof kFields[0]);

// The generated table, made on first use and removed at exit.
class Fixture {
public:
    // The static local is built by the first call and destroyed at normal exit. If the constructor
    // throws, the exception reaches the caller and a later call would try again.
    static const Fixture& get() {
        static Fixture f;
        return f;
    }
    const std::filesystem::path& db() const { return db_; }

    ~Fixture() {
        std::error_code ec;
        // The error_code overload reports a failed removal in ec instead of throwing, which would
        // end the program from inside a destructor.
        std::filesystem::remove_all(dir_, ec);
    }

private:
    Fixture() {
        // pxlib is initialised here, before generate() makes the first document.
        PX_boot();
        std::string base = std::filesystem::temp_directory_path().string();
        std::string tmpl = base + "/pdx-bench-XXXXXX";
        // mkdtemp replaces the six X in place, so it needs the string's own writable buffer;
        // afterwards tmpl holds the real folder name.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        db_ = dir_ / "BENCH.DB";
        auto start = std::chrono::steady_clock::now();
        generate();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::fprintf(stderr, "generated %s: %d records, %ju bytes, in %.1f s\n", db_.c_str(), kRecords,
                     std::uintmax_t(std::filesystem::file_size(db_)), took.count());
    }

    void generate() {
        PxDoc px;
        std::vector<pxfield_t> fields(kFieldCount);
        for (int i = 0; i < kFieldCount; ++i) {
            fields[size_t(i)].px_fname = PX_strdup(px.doc, kFields[i].name);  // pxlib frees them
            fields[size_t(i)].px_ftype = kFields[i].type;
            fields[size_t(i)].px_flen = kFields[i].len;
            fields[size_t(i)].px_fdc = 0;
        }
        // pxlib takes ownership of the field array: hand it a copy from its own allocator.
        auto* owned = static_cast<pxfield_t*>(px.doc->malloc(px.doc, sizeof(pxfield_t) * kFieldCount, "bench fields"));
        // A shallow copy: the px_fname pointers go along with it, so the names now belong to
        // pxlib, and the vector frees just its own array.
        std::memcpy(owned, fields.data(), sizeof(pxfield_t) * kFieldCount);
        // pxlib seeks and re-reads around every record it puts; through a file that costs
        // minutes of system calls, so it writes into a memory stream that is saved afterwards.
        std::vector<char> image(size_t(256) << 20);
        // "w+" allows reading as well as writing, which pxlib needs here. The stream cannot grow
        // past the buffer: 256 MiB against about 95 million bytes of records, plus headers and
        // block overhead.
        FILE* mem = ::fmemopen(image.data(), image.size(), "w+");
        if (!mem) throw std::runtime_error("fmemopen failed");
        if (PX_create_fp(px.doc, owned, kFieldCount, mem, pxfFileTypNonIndexDB) < 0)
            throw std::runtime_error("PX_create_fp failed");
        PX_set_tablename(px.doc, "BENCH");

        const int recordSize = PX_get_recordsize(px.doc);
        std::vector<char> rec(static_cast<size_t>(recordSize));
        // Field width plus one for the terminator. The longest street, such as "996 Long Street
        // Number 999999, Town 30", would have 38 characters, so nothing is cut.
        char name[21], street[41];
        for (int r = 0; r < kRecords; ++r) {
            // The buffer is reused, so it is cleared to keep bytes of the previous record out of
            // this one.
            std::memset(rec.data(), 0, rec.size());
            char* p = rec.data();
            PX_put_data_long(px.doc, p, 4, r + 1);
            p += 4;
            std::snprintf(name, sizeof name, "Name %07d", r);
            PX_put_data_alpha(px.doc, p, 20, name);
            p += 20;
            std::snprintf(street, sizeof street, "%d Long Street Number %d, Town %d", r % 997, r, r % 31);
            PX_put_data_alpha(px.doc, p, 40, street);
            p += 40;
            // Runs from -15000 to 14999, within a short.
            PX_put_data_short(px.doc, p, 2, short(r % 30000 - 15000));
            p += 2;
            // Starts at -1000.5, is exactly 0 at r = 4002 and positive after that, so the column
            // has both signs.
            PX_put_data_double(px.doc, p, 8, r * 0.25 - 1000.5);
            p += 8;
            PX_put_data_double(px.doc, p, 8, (r % 100000) / 100.0);
            p += 8;
            // The subtraction turns the serial day number into a count where 1 January 0001 is day
            // 1: r = 0 is 1 January 1950, 2433283 - 1721425 = 711858. Days stop at 28 so that the
            // date exists in every month.
            PX_put_data_long(px.doc, p, 4, int(PX_GregorianToSdn(1950 + r % 70, 1 + r % 12, 1 + r % 28) - 1721425));
            p += 4;
            PX_put_data_byte(px.doc, p, 1, char(r % 2 ? 1 : 0));
            p += 1;
            // Milliseconds since midnight in whole seconds; the largest, 86399000, fits the 4
            // bytes.
            PX_put_data_long(px.doc, p, 4, (r % 86400) * 1000);
            p += 4;
            PX_put_data_long(px.doc, p, 4, r % 1000 + 1);
            if (PX_put_record(px.doc, rec.data()) < 0) throw std::runtime_error("PX_put_record failed");
        }
        px.close();  // writes the final header; the stream stays open
        std::fflush(mem);
        // The end position is the length of the finished table, which is much shorter than the
        // buffer; only that many bytes are saved.
        std::fseek(mem, 0, SEEK_END);
        const long size = std::ftell(mem);
        std::fclose(mem);
        // A size equal to the buffer is refused too, since a full buffer cannot be told from a
        // table that was cut off.
        if (size <= 0 || size_t(size) >= image.size()) throw std::runtime_error("table image does not fit its buffer");
        FILE* out = std::fopen(db_.c_str(), "wb");
        // The result of fclose counts as well: buffered bytes may reach the disk only then, and a
        // full disk would show up there.
        if (!out || std::fwrite(image.data(), 1, size_t(size), out) != size_t(size) || std::fclose(out) != 0)
            throw std::runtime_error("cannot save " + db_.string());
    }

    std::filesystem::path dir_, db_;
};

// ---- ours ----

void decodeOurs(const pdx::Table& t, int64_t count) {
    const int fields = int(t.schema().fields.size());
    for (int64_t i = 0; i < count; ++i) {
        std::string_view raw = t.rawRecord(i);
        for (int f = 0; f < fields; ++f) {
            pdx::Value v = t.value(raw, f);
            // The index of the variant's alternative stands in for the value, whatever its type;
            // text adds its length too.
            g_sink += v.index();
            if (auto* s = std::get_if<std::string>(&v)) g_sink += s->size();
        }
    }
}

void BM_OpenFirst50(benchmark::State& state) {
    const auto& fx = Fixture::get();
    for (auto _ : state) {
        // Opened inside the loop, so the cost of opening and closing the table is part of the
        // time.
        pdx::Table t(fx.db());
        decodeOurs(t, std::min<int64_t>(kFirst, t.recordCount()));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFirst);
}

void BM_DecodeAll(benchmark::State& state) {
    const auto& fx = Fixture::get();
    for (auto _ : state) {
        pdx::Table t(fx.db());
        // Marks the run as failed, so that a time over another number of records is not taken for
        // a result.
        if (t.recordCount() != kRecords) state.SkipWithError("wrong record count");
        decodeOurs(t, t.recordCount());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// ---- pxlib ----

void decodePxlib(pxdoc_t* doc, int count) {
    pxfield_t* fields = PX_get_fields(doc);
    const int n = PX_get_num_fields(doc);
    std::vector<char> buf(size_t(PX_get_recordsize(doc)) + 16);
    for (int r = 0; r < count; ++r) {
        if (!PX_get_record(doc, r, buf.data())) throw std::runtime_error("PX_get_record failed");
        char* p = buf.data();
        for (int i = 0; i < n; ++i) {
            // The field's stored width, used both to decode it and to step to the next one.
            const int len = fields[i].px_flen;
            switch (fields[i].px_ftype) {
                case pxfAlpha: {
                    char* s = nullptr;
                    // A result above zero means a value is present; null fields and errors add
                    // nothing. The text comes from the document's allocator and must go back
                    // through doc->free.
                    if (PX_get_data_alpha(doc, p, len, &s) > 0 && s) {
                        g_sink += std::strlen(s);
                        doc->free(doc, s);
                    }
                    break;
                }
                case pxfShort: {
                    short v = 0;
                    if (PX_get_data_short(doc, p, len, &v) > 0) g_sink += size_t(v);
                    break;
                }
                // These three are all stored as 4-byte integers, so one call reads them; dates and
                // times stay raw numbers.
                case pxfLong:
                case pxfDate:
                case pxfTime: {
                    long v = 0;
                    if (PX_get_data_long(doc, p, len, &v) > 0) g_sink += size_t(v);
                    break;
                }
                case pxfNumber:
                case pxfCurrency: {
                    double v = 0;
                    // Adds 0 or 1 instead of the number, because converting a negative double such
                    // as the first Weight, -1000.5, to size_t is undefined.
                    if (PX_get_data_double(doc, p, len, &v) > 0) g_sink += size_t(v != 0);
                    break;
                }
                case pxfLogical: {
                    char v = 0;
                    if (PX_get_data_byte(doc, p, len, &v) > 0) g_sink += size_t(v);
                    break;
                }
                default:
                    break;
            }
            // Advances for every type, null or not handled, or all later fields would be read from
            // the wrong place: Id is at 0, Name at 4, Street at 24, Qty at 64.
            p += len;
        }
    }
}

// Both steps run inside the timed loops, and a failure of either throws before any record is read.
void openPxlib(PxDoc& px, const std::filesystem::path& db) {
    if (PX_open_file(px.doc, db.c_str()) < 0) throw std::runtime_error("PX_open_file failed");
    if (PX_set_targetencoding(px.doc, "UTF-8") < 0) throw std::runtime_error("PX_set_targetencoding failed");
}

void BM_PxlibOpenFirst50(benchmark::State& state) {
    const auto& fx = Fixture::get();
    for (auto _ : state) {
        // Made and destroyed in each iteration, so creating, closing and deleting the document are
        // timed as well.
        PxDoc px;
        openPxlib(px, fx.db());
        decodePxlib(px.doc, std::min(kFirst, PX_get_num_records(px.doc)));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFirst);
}

void BM_PxlibDecodeAll(benchmark::State& state) {
    const auto& fx = Fixture::get();
    for (auto _ : state) {
        PxDoc px;
        openPxlib(px, fx.db());
        if (PX_get_num_records(px.doc) != kRecords) state.SkipWithError("wrong record count");
        decodePxlib(px.doc, PX_get_num_records(px.doc));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

}  // namespace

// Fixed iteration counts give both readers the same number of runs: 20 for the short case, 3 for
// the full read.
BENCHMARK(BM_OpenFirst50)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DecodeAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PxlibOpenFirst50)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PxlibDecodeAll)->Unit(benchmark::kMillisecond)->Iterations(3);

// The ratios the reader aims at, from the runs' times.
static void printRatios(const bench::TimesReporter& reporter) {
    const double first = reporter.seconds("BM_OpenFirst50"), all = reporter.seconds("BM_DecodeAll");
    const double pxFirst = reporter.seconds("BM_PxlibOpenFirst50"), pxAll = reporter.seconds("BM_PxlibDecodeAll");
    // A line is printed only when both its times are above zero, which also rules out dividing by
    // zero. With 0.5 ms for the first 50 and 500 ms for pxlib's full read it shows 1/1000.
    if (first > 0 && pxAll > 0)
        std::printf("ratio ours open+first 50 / pxlib full read: 1/%.0f (goal: below 1/100)\n", pxAll / first);
    if (first > 0 && all > 0) std::printf("ratio ours open+first 50 / ours full read:  1/%.0f\n", all / first);
    if (first > 0 && pxFirst > 0)
        std::printf("ratio pxlib open+first 50 / ours open+first 50: %.2f\n", pxFirst / first);
    // Above 1 means this reader is faster: 900 ms against 300 ms prints 3.00 and just meets the
    // goal.
    if (all > 0 && pxAll > 0)
        std::printf("ratio pxlib full read / ours full read: %.2f (goal: at least 3)\n", pxAll / all);
    std::fflush(stdout);
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize takes its own flags out of argv; whatever is left is reported and ends the
    // program before the table is generated.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        // Also brings a failure to make the table into this try block, where it becomes a message
        // and exit code 1.
        Fixture::get();  // generate before timing anything
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_read: cannot make the table: %s\n", e.what());
        return 1;
    }
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
