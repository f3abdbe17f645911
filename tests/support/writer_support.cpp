#include "support/writer_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "engine/error.h"
#include "engine/paradox/check/check.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "support/pxlib_reader.h"
#include "support/temp_dir.h"
#include "support/value_text.h"

extern "C" {
#include <paradox.h>
}

namespace pdxtest {

FolderSnapshot snapshotFolder(const std::filesystem::path& folder) {
    FolderSnapshot s;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file()) s[e.path().filename().string()] = readFile(e.path());
    return s;
}

void restoreFolder(const std::filesystem::path& folder, const FolderSnapshot& snapshot) {
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (!snapshot.count(e.path().filename().string())) std::filesystem::remove_all(e.path());
    for (const auto& [name, bytes] : snapshot) writeFile(folder / name, bytes);
}

std::vector<std::string> changedFiles(const FolderSnapshot& before, const FolderSnapshot& after) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : before) {
        auto it = after.find(name);
        if (it == after.end())
            names.push_back(name + " (removed)");
        else if (it->second != bytes)
            names.push_back(name);
    }
    for (const auto& [name, bytes] : after)
        if (!before.count(name)) names.push_back(name + " (added)");
    return names;
}

Records readRecords(const std::filesystem::path& db, const pdx::EngineContext& context) {
    pdx::Table t(db, context);
    Records out;
    for (int64_t i = 0; i < t.recordCount(); ++i) out.push_back(t.record(i));
    return out;
}

std::vector<std::string> readRawRecords(const std::filesystem::path& db) {
    pdx::Table t(db);
    std::vector<std::string> out;
    for (int64_t i = 0; i < t.recordCount(); ++i) out.emplace_back(t.rawRecord(i));
    return out;
}

std::string describeRecords(const Records& records, size_t limit) {
    std::string s = std::to_string(records.size()) + " records";
    for (size_t i = 0; i < records.size() && i < limit; ++i) {
        s += "\n  ";
        for (const auto& v : records[i]) {
            std::string d = describe(v);
            if (d.size() > 40) d = d.substr(0, 37) + "...";
            s += d + " ";
        }
    }
    if (records.size() > limit) s += "\n  ...";
    return s;
}

namespace {

void collect(pxdoc_t*, int level, const char* msg, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back((level == PX_Warning ? "warning: " : "error: ") +
                                                            std::string(msg ? msg : ""));
}

struct Doc {
    pxdoc_t* p = nullptr;
    explicit Doc(std::vector<std::string>* messages) : p(PX_new3(collect, nullptr, nullptr, nullptr, messages)) {}
    ~Doc() {
        if (p) {
            PX_close(p);
            PX_delete(p);
        }
    }
};

}  // namespace

PxIndexedRead readWithPxlibIndex(const std::filesystem::path& db, const std::filesystem::path& px, int step) {
    static std::once_flag booted;
    std::call_once(booted, [] { PX_boot(); });
    PxIndexedRead r;
    auto fail = [&](const std::string& what) {
        std::string text = db.string() + ": " + what;
        for (const auto& m : r.messages) text += "; " + m;
        throw std::runtime_error(text);
    };
    {
        // The index document must outlive the table document that uses it, so it is made first
        // and (being declared first) closed last.
        Doc index(&r.messages);
        Doc table(&r.messages);
        if (!index.p || !table.p) fail("PX_new3 failed");
        if (PX_open_file(table.p, db.c_str()) < 0) fail("pxlib cannot open the table");
        if (PX_open_file(index.p, px.c_str()) < 0) fail("pxlib cannot open the index");
        if (PX_read_primary_index(index.p) < 0) fail("pxlib cannot read the index");
        if (PX_add_primary_index(table.p, index.p) < 0) fail("pxlib does not accept the index");
        r.numRecords = PX_get_num_records(table.p);
        const int size = PX_get_recordsize(table.p);
        std::vector<char> buf(size_t(size) + 16);
        for (int i = 0; i < r.numRecords; i = std::min(i + std::max(step, 1), r.numRecords - 1)) {
            if (!PX_get_record(table.p, i, buf.data())) fail("PX_get_record failed for record " + std::to_string(i));
            r.numbers.push_back(i);
            r.raw.emplace_back(buf.data(), size_t(size));
            if (i == r.numRecords - 1) break;
        }
        // PX_close on the table would free the index it was given; detach it first.
        table.p->px_indexdata = nullptr;
        table.p->px_indexdatalen = 0;
        table.p->px_pindex = nullptr;
    }
    return r;
}

void expectPxlibAgrees(const std::filesystem::path& db, int codePage, bool throughIndex) {
    SCOPED_TRACE("pxlib reading " + db.string());
    pdx::Table ours(db, pdx::Table::Options{codePage});
    PxTable px;
    try {
        px = readWithPxlib(db, ours.codePage());
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return;
    }
    EXPECT_EQ(px.recordCount, ours.recordCount());
    ASSERT_EQ(px.records.size(), size_t(ours.recordCount()));
    for (size_t r = 0; r < px.records.size(); ++r) {
        auto values = ours.record(int64_t(r));
        for (size_t f = 0; f < values.size(); ++f) {
            const PxCell& cell = px.records[r][f];
            const auto mine = dumpText(values[f]);
            switch (cell.kind) {
                case PxCell::Kind::Blob:
                case PxCell::Kind::Unreliable:
                    break;
                case PxCell::Kind::NullMisread:
                    EXPECT_FALSE(mine) << "record " << r << " field " << f << ": " << cell.text;
                    break;
                case PxCell::Kind::Null:
                    EXPECT_FALSE(mine) << "record " << r << " field " << f << ": pxlib NULL, ours " << *mine;
                    break;
                case PxCell::Kind::Value:
                    EXPECT_EQ(mine.value_or("NULL"), cell.text) << "record " << r << " field " << f;
                    break;
            }
        }
    }
    if (!ours.header().isKeyed() || !throughIndex) return;
    auto pxPath = pdx::findCompanion(db, ".PX");
    if (!pxPath) return;
    try {
        PxIndexedRead indexed = readWithPxlibIndex(db, *pxPath);
        EXPECT_EQ(indexed.numRecords, ours.recordCount());
        std::vector<std::string> raw;
        for (int64_t i = 0; i < ours.recordCount(); ++i) raw.emplace_back(ours.rawRecord(i));
        EXPECT_TRUE(indexed.raw == raw) << "pxlib, going through the .PX, returns other records or another order";
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

std::vector<std::string> checkProblems(const std::filesystem::path& db) {
    return pdx::checkTable(db);
}

void leaveInterruptedInsert(const std::filesystem::path& db, const std::vector<pdx::Value>& record) {
    namespace fs = std::filesystem;
    std::string journal;
    pdx::EngineContext context;
    context.writeHook = [&](const char* what) {
        const fs::path j = pdx::journalPathFor(db);
        if (!journal.empty() || !fs::exists(j) || fs::file_size(j) == 0 || std::string(what) != "write") return;
        journal = readFile(j);
        throw pdx::IoError("killed");
    };
    try {
        pdx::TableWriter writer(db, context);
        writer.insert(record);
        writer.commit();
    } catch (const pdx::IoError&) {}
    ASSERT_FALSE(journal.empty()) << db << ": the insert wrote no journal";
    // As a killed process leaves it, whatever the writer that failed did with it.
    writeFile(pdx::journalPathFor(db), journal);
}

bool failedAt(size_t k, pdx::EngineContext& context, const std::function<void()>& work) {
    size_t calls = 0;
    context.writeHook = [&](const char*) {
        if (++calls == k) throw pdx::IoError("injected failure");
    };
    bool threw = false;
    try {
        work();
    } catch (const pdx::Error&) {
        threw = true;
    }
    context.writeHook = nullptr;
    return threw;
}

bool killedAt(size_t k, const std::function<void(const pdx::EngineContext&)>& work) {
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        size_t calls = 0;
        pdx::EngineContext context;
        context.writeHook = [&](const char*) {
            if (++calls == k) kill(getpid(), SIGKILL);
        };
        try {
            work(context);
        } catch (...) {
            _exit(2);
        }
        _exit(3);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace pdxtest
