// SQL files: reading and writing a large statement file in code page 932 against one plain
// iconv conversion of the same text (text::Codec on the whole buffer), the least any reader
// or writer of such a file has to do.
//
// The file is 100 000 lines of a statement with Japanese names and literals, about 6 MB.
// Reading cuts it into lines, converts each and joins them with CR LF; writing converts each
// line and reads it back to refuse characters that would not survive. After the runs the
// ratios are printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench_support.h"
#include "engine/text/codepage.h"
#include "workbench/sql_workbench.h"

namespace {

const std::string& editorText() {
    static const std::string text = [] {
        std::string t;
        for (int i = 0; i < 100000; ++i)
            t +=
                "SELECT 顧客番号, 会社名 FROM 顧客 WHERE 備考 = '株式会社サンプル" + std::to_string(i) + "' -- ｶﾅ①\r\n";
        return t;
    }();
    return text;
}

const std::string& fileBytes() {
    static const std::string bytes = pdx::text::Codec(932).fromUtf8(editorText());
    return bytes;
}

void BM_Read_Ours(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(pdx::workbench::decodeSqlFile(fileBytes()));
}
void BM_Read_Iconv(benchmark::State& state) {
    const pdx::text::Codec codec(932);
    for (auto _ : state) benchmark::DoNotOptimize(codec.toUtf8(fileBytes()));
}
void BM_Write_Ours(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(pdx::workbench::encodeSqlFile(editorText(), pdx::workbench::SqlFileEncoding::Cp932));
}
void BM_Write_Iconv(benchmark::State& state) {
    const pdx::text::Codec codec(932);
    for (auto _ : state) benchmark::DoNotOptimize(codec.fromUtf8(editorText()));
}

BENCHMARK(BM_Read_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Iconv)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::printRatio("read, ours / one iconv pass", reporter.seconds("BM_Read_Ours"),
                      reporter.seconds("BM_Read_Iconv"));
    bench::printRatio("write, ours / one iconv pass", reporter.seconds("BM_Write_Ours"),
                      reporter.seconds("BM_Write_Iconv"));
    benchmark::Shutdown();
    return 0;
}
