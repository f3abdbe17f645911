// Setting and removing a table's password: the stored value is the one pxlib derives from the
// password, the data reads the same through our reader and pxlib, removal gives the table's
// bytes back, a refused change leaves every file as it was, and a crash at any write leaves the
// table protected or plain, whole. The command asks on the terminal with echo off.
#include <gtest/gtest.h>
extern "C" {
#include <paradox.h>
}
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/ddl/protect.h"
#include "engine/paradox/format/crypt.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdx::Field;
using pdx::FieldType;
using pdx::Value;
using pdxtest::TempDir;

// The value pxlib stores for `password` in a table it makes protected.
uint32_t pxlibChecksum(const fs::path& dir, const std::string& password) {
    const fs::path db = dir / "PXPW.DB";
    fs::remove(db);
    pxdoc_t* doc = PX_new();
    auto* field = static_cast<pxfield_t*>(doc->malloc(doc, sizeof(pxfield_t), "field"));
    field->px_fname = PX_strdup(doc, "A");
    field->px_ftype = pxfAlpha;
    field->px_flen = 10;
    field->px_fdc = 0;
    EXPECT_EQ(PX_create_file(doc, field, 1, db.c_str(), pxfFileTypNonIndexDB), 0);
    EXPECT_EQ(PX_set_parameter(doc, "password", password.c_str()), 0);
    PX_close(doc);
    PX_delete(doc);
    return pdx::readTableHeader(pdx::File(db)).encryptionKey;
}

TEST(PasswordChecksum, AgreesWithPxlib) {
    TempDir dir("pw");
    PX_boot();
    for (const std::string pw : {"a", "x", "secret", "Secret", "ab", "0123456789", "pass word!",
                                 "abcdefghijklmnopqrstuvwxyz01234"}) {
        SCOPED_TRACE(pw);
        EXPECT_EQ(pdx::crypt::passwordChecksum(pw), pxlibChecksum(dir.path(), pw));
    }
    PX_shutdown();
    EXPECT_EQ(pdx::crypt::passwordChecksum(""), 0u);
}

std::string memo(size_t size, char c) {
    return std::string(size, c) + "|end";
}

// A keyed table in 1 KiB blocks with memos inline, sub-allocated and in blocks of their own.
fs::path makeTable(const fs::path& dir, int codePage = 932) {
    const fs::path db = dir / "PW.DB";
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    o.blockSizeKiB = 1;
    o.codePage = codePage;
    pdx::createTable(db, {Field{"Id", FieldType::Long, 0}, Field{"Name", FieldType::Alpha, 40}, Field{"Note", FieldType::Memo, 20}}, o);
    pdx::TableWriter w(db);
    for (int i = 1; i <= 30; ++i)
        w.insert({int64_t(i), std::string(codePage == 932 ? "顧客 " : "name ") + std::to_string(i),
                  i % 3 == 0 ? memo(3000 + size_t(i), 'L') : i % 3 == 1 ? memo(100 + size_t(i), 's') : "tiny"});
    w.commit();
    return db;
}

TEST(Protect, ScramblesTheDataUnderThePasswordsValueAndUnprotectGivesTheBytesBack) {
    TempDir dir("pw");
    const fs::path db = makeTable(dir.path());
    const auto records = pdxtest::readRecords(db);
    const auto before = pdxtest::snapshotFolder(dir.path());

    pdx::protectTable(db, "秘密pw");
    const pdx::TableHeader h = pdx::readTableHeader(pdx::File(db));
    EXPECT_TRUE(h.encrypted);
    EXPECT_EQ(h.encryptionKey, pdx::crypt::passwordChecksum("\x94\xe9\x96\xa7pw"));  // the CP932 bytes
    EXPECT_EQ(pdxtest::readRecords(db), records);
    EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
    pdxtest::expectPxlibAgrees(db);
    const auto protectedFiles = pdxtest::snapshotFolder(dir.path());
    EXPECT_EQ(pdxtest::changedFiles(before, protectedFiles), (std::vector<std::string>{"PW.DB", "PW.MB"}));
    // Nothing of the text is left plain in the blocks or the .MB.
    for (const char* name : {"PW.DB", "PW.MB"})
        EXPECT_EQ(protectedFiles.at(name).find("|end"), std::string::npos) << name;

    pdx::unprotectTable(db, "秘密pw");
    EXPECT_FALSE(pdx::readTableHeader(pdx::File(db)).encrypted);
    EXPECT_EQ(pdxtest::readRecords(db), records);
    auto after = pdxtest::snapshotFolder(dir.path());
    EXPECT_EQ(after.at("PW.MB"), before.at("PW.MB"));
    // The .DB differs in its change counters alone, moved on for other readers.
    std::string db1 = before.at("PW.DB"), db2 = after.at("PW.DB");
    ASSERT_EQ(db1.size(), db2.size());
    for (int at : {pdx::hdr::ChangeCount1, pdx::hdr::ChangeCount2}) db1[size_t(at)] = db2[size_t(at)] = 0;
    EXPECT_TRUE(db1 == db2) << "the .DB differs beyond its change counters";
}

TEST(Protect, ARefusedChangeLeavesEveryFileAsItWas) {
    TempDir dir("pw");
    const fs::path db = makeTable(dir.path(), 437);
    pdx::protectTable(db, "secret");
    const auto before = pdxtest::snapshotFolder(dir.path());
    const struct {
        const char* what;
        bool protect;
        std::string password;
        std::string message;
    } cases[] = {
        {"protected already", true, "other", "既にパスワードで保護されています"},
        {"wrong password", false, "Secret", "パスワードが違います"},
        {"empty", false, "", "パスワードが空です"},
        {"too long", false, std::string(32, 'p'), "パスワードが長すぎます（32 バイト、31 バイトまで）"},
        {"not in the code page", false, "日本", "コードページ 437）で書けない文字があります"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.protect ? pdx::protectTable(db, c.password) : pdx::unprotectTable(db, c.password);
            ADD_FAILURE() << "not refused";
        } catch (const pdx::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            if (!c.password.empty()) {
                EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos);
            }
        }
        EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
    }
    pdx::unprotectTable(db, "secret");
    EXPECT_THROW(pdx::unprotectTable(db, "secret"), pdx::Error);  // plain now
}

// Each write of the clean run failed in turn, or the process killed there: after the next
// open the folder is byte for byte the table before the change or after it.
TEST(Protect, AFailureOrACrashAtAnyWriteLeavesTheTablePlainOrProtectedWhole) {
    TempDir dir("pw", TempDir::Medium::Memory);
    const fs::path db = makeTable(dir.path());
    const auto plain = pdxtest::snapshotFolder(dir.path());
    pdx::EngineContext context;
    size_t writes = 0;
    context.writeHook = [&](const char*) { ++writes; };
    pdx::protectTable(db, "secret", context);
    const auto protectedFiles = pdxtest::snapshotFolder(dir.path());
    context.writeHook = nullptr;
    pdx::unprotectTable(db, "secret", context);
    const auto unprotectedFiles = pdxtest::snapshotFolder(dir.path());  // plain, its counters moved on
    auto expectWhole = [&](size_t k, const pdxtest::FolderSnapshot& before, const pdxtest::FolderSnapshot& after) {
        SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(writes));
        (void)pdxtest::readRecords(db);  // plays back what a crash left
        const auto now = pdxtest::snapshotFolder(dir.path());
        const auto fromBefore = pdxtest::changedFiles(before, now), fromAfter = pdxtest::changedFiles(after, now);
        EXPECT_TRUE(fromBefore.empty() || fromAfter.empty())
            << "changed from before: " << ::testing::PrintToString(fromBefore)
            << ", from after: " << ::testing::PrintToString(fromAfter);
    };
    for (size_t k = 1; k <= writes; ++k) {
        pdxtest::restoreFolder(dir.path(), plain);
        EXPECT_TRUE(pdxtest::failedAt(k, context, [&] { pdx::protectTable(db, "secret", context); }))
            << "the failure was not reported";
        expectWhole(k, plain, protectedFiles);
    }
    for (size_t k = 1; k <= writes; k += 2) {
        pdxtest::restoreFolder(dir.path(), protectedFiles);
        const pid_t child = pdxtest::spawn([&] {
            size_t calls = 0;
            context.writeHook = [&](const char*) {
                if (++calls == k) kill(getpid(), SIGKILL);
            };
            pdx::unprotectTable(db, "secret", context);
            return 3;
        });
        EXPECT_EQ(pdxtest::waitFor(child), -1) << "not killed at write " << k;
        expectWhole(k, protectedFiles, unprotectedFiles);
    }
}

// What a terminal shows while `pdx` runs on it, with `answers` typed at each prompt.
struct TerminalRun {
    std::string screen;
    int status = -1;
};

TerminalRun runOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& answers) {
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        std::vector<char*> argv;
        const std::string program = pdxtest::pdxPath().string();
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    TerminalRun run;
    size_t answered = 0;
    char buf[512];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        run.screen.append(buf, size_t(n));
        // Each prompt ends with ": "; answer it once echo is off (the prompt comes first).
        if (answered < answers.size() && run.screen.size() >= 2 && run.screen.compare(run.screen.size() - 2, 2, ": ") == 0) {
            usleep(50000);
            const std::string line = answers[answered++] + "\n";
            (void)!write(master, line.data(), line.size());
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ProtectCommand, AsksTwiceOnTheTerminalWithoutEchoAndRefusesAMismatch) {
    TempDir dir("pw");
    const fs::path db = makeTable(dir.path());
    const auto before = pdxtest::snapshotFolder(dir.path());

    auto mismatch = runOnTerminal({"protect", dir.path().string(), "PW"}, {"hunter2", "hunter3"});
    EXPECT_EQ(mismatch.status, 1) << mismatch.screen;
    EXPECT_NE(mismatch.screen.find("2 回のパスワードが一致しません"), std::string::npos) << mismatch.screen;
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});

    auto run = runOnTerminal({"protect", dir.path().string(), "PW"}, {"hunter2", "hunter2"});
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_NE(run.screen.find("パスワード: "), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("もう一度パスワード: "), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find("hunter"), std::string::npos) << "echoed: " << run.screen;
    EXPECT_EQ(pdx::readTableHeader(pdx::File(db)).encryptionKey, pdx::crypt::passwordChecksum("hunter2"));

    // A script hands the password over on a descriptor; a password on the command line is
    // not an option at all.
    auto wrong = pdxtest::runProgram("/bin/sh", {"-c", "printf 'hunter3\\n' | \"$0\" unprotect \"$1\" PW --password-fd 0",
                                                 pdxtest::pdxPath().string(), dir.path().string()});
    EXPECT_EQ(wrong.exitStatus, 1);
    EXPECT_NE(wrong.err.find("パスワードが違います"), std::string::npos) << wrong.err;
    EXPECT_EQ(pdxtest::runPdx({"unprotect", dir.path().string(), "PW", "hunter2"}).exitStatus, 2);
    auto right = pdxtest::runProgram("/bin/sh", {"-c", "printf 'hunter2\\n' | \"$0\" unprotect \"$1\" PW --password-fd 0",
                                                 pdxtest::pdxPath().string(), dir.path().string()});
    EXPECT_EQ(right.exitStatus, 0) << right.err;
    EXPECT_FALSE(pdx::readTableHeader(pdx::File(db)).encrypted);
    // No terminal and no descriptor: said, not hung.
    auto none = pdxtest::runProgram("/usr/bin/setsid", {"-w", pdxtest::pdxPath().string(), "protect", dir.path().string(), "PW"});
    EXPECT_EQ(none.exitStatus, 1);
    EXPECT_NE(none.err.find("パスワードを尋ねる端末がありません"), std::string::npos) << none.err;
}

}  // namespace
