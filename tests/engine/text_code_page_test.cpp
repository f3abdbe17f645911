// A table whose header names a code page its text is not in: the code page that reads it is
// found (the one that decodes every value and reads as text of one script), and pdx check and
// pdx dump tell it, pointing to --codepage and the window's menu.
#include "engine/paradox/table/text_code_page.h"

#include <gtest/gtest.h>

#include "engine/paradox/check/check.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "support/process.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kNote1251 = "leonhad_paradoxdriver/_history/src/test/resources/db/NOTE1251.DB";

// A table written in `written` whose header then names `declared`.
fs::path tableIn(const pdxtest::TempDir& dir, int written, int declared, const std::vector<std::string>& texts) {
    const fs::path db = dir / "T.DB";
    pdx::CreateOptions o;
    o.codePage = written;
    pdx::createTable(db, {{"Text", pdx::FieldType::Alpha, 60}}, o);
    {
        pdx::TableWriter w(db);
        for (const auto& t : texts) w.insert({t});
        w.commit();
    }
    pdxtest::patchLe16(db, pdx::hdr::CodePage, uint16_t(declared));
    return db;
}

TEST(TextCodePage, TheCodePageThatReadsTheTextIsFound) {
    struct Case {
        const char* what;
        int written, declared;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"Russian, said to be Chinese", 1251, 936, {"Удивительное устройство", "чайник и ящик", "Съешь же ещё"}},
        {"Russian, said to be DOS Cyrillic", 1251, 866, {"Удивительное устройство", "чайник и ящик"}},
        {"Polish, said to be Japanese", 1250, 932, {"Zażółć gęślą jaźń", "łódź"}},
        {"German, said to be DOS Cyrillic", 1252, 866, {"Müller über Ärger", "café crème"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pdxtest::TempDir dir("textcp");
        const fs::path db = tableIn(dir, c.written, c.declared, c.texts);
        EXPECT_EQ(pdx::codePageThatReads(db, pdx::defaultContext()), std::optional<int>(c.written));
    }
}

TEST(TextCodePage, TextThatReadsInItsOwnCodePageOrInNoneGivesNoHint) {
    pdxtest::TempDir dir("textcp-none");
    // ASCII alone decodes everywhere: with nothing undecoded, check and dump have nothing to tell.
    const fs::path db = tableIn(dir, 1252, 1252, {"plain text"});
    EXPECT_TRUE(pdx::checkTableReport(db).notes.empty());
    const auto r = pdxtest::runPdx({"dump", dir.path().string(), "T"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err.find("--codepage"), std::string::npos) << r.err;
}

// NOTE1251.DB says 936; its memos are 1251.
TEST(TextCodePage, CheckAndDumpOfNote1251TellTheCodePageAndHowToOpenIt) {
    pdxtest::TempDir dir("note1251");
    const fs::path db = pdxtest::copyTable(pdxtest::samplePath(kNote1251), dir.path());
    EXPECT_EQ(pdx::codePageThatReads(db, pdx::defaultContext()), std::optional<int>(1251));
    const auto hint = [](const std::string& text) {
        for (const char* part : {"NOTE1251: 文字列がヘッダの示すコードページ 936 では読めません", "コードページ 1251 なら",
                                 "--codepage 1251", "「文字コードを指定して開き直す」で 1251"})
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    };
    const auto report = pdx::checkTableReport(db);
    EXPECT_FALSE(report.problems.empty());
    ASSERT_EQ(report.notes.size(), 1u);
    hint(report.notes[0]);
    const auto check = pdxtest::runPdx({"check", dir.path().string(), "NOTE1251"});
    EXPECT_EQ(check.exitStatus, 1);
    hint(check.err);
    const auto dump = pdxtest::runPdx({"dump", dir.path().string(), "NOTE1251"});
    EXPECT_EQ(dump.exitStatus, 1);
    hint(dump.err);
    // Read as told, it is whole.
    const auto told = pdxtest::runPdx({"dump", dir.path().string(), "NOTE1251", "--codepage", "1251"});
    EXPECT_EQ(told.exitStatus, 0) << told.err;
    EXPECT_NE(told.out.find("Удивительное устройство"), std::string::npos) << told.out;
    EXPECT_TRUE(pdx::checkTableReport(db, 1251).problems.empty());
}

}  // namespace
