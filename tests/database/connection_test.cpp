// The connection object: what it needs to connect, what it reports, and what closes with it.
#include <gtest/gtest.h>

#include "database/db_connection.h"
#include "database/db_error.h"
#include "database/db_query.h"
#include "folder_fixture.h"

namespace {

using pdx::db::DbConnection;
using pdx::db::DbError;
using pdx::db::DbQuery;
using pdx::db::kJetProvider;

// Tries to connect with a fresh connection and returns the message of the failure, so that a table
// of cases can compare messages alone.
std::string connectError(const std::string& provider, const std::string& text) {
    DbConnection c;
    c.setProvider(provider);
    c.setConnectionString(text);
    try {
        c.setConnected(true);
    } catch (const std::exception& e) {
        // A refused attempt must not leave the connection half open.
        EXPECT_FALSE(c.connected());
        return e.what();
    }
    // An empty result means the connection opened. No case expects an empty message, so an
    // unwanted success fails the comparison.
    return "";
}

TEST(DbConnection, ReportsTheOpenConnectionsString) {
    dbtest::SampleFolder folder;
    DbConnection c;
    c.setProvider(kJetProvider);
    c.setConnectionString(folder.connectionString());
    EXPECT_EQ(c.connectionString(), folder.connectionString());  // as set while closed
    c.setConnected(true);
    // While open, the property gives a text with the provider first, then the folder and the
    // driver. Closing brings back the text that was set, as the last check shows.
    EXPECT_EQ(c.connectionString(), "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + folder.path().string() +
                                        ";Extended Properties=\"Paradox 5.x;\"");
    c.setConnected(false);
    EXPECT_EQ(c.connectionString(), folder.connectionString());
}

TEST(DbConnection, ReadBackKeepsOtherItemsAndTheStringsProvider) {
    dbtest::SampleFolder folder;
    DbConnection c;
    // No setProvider call is made here: the provider comes from the string alone. Key names and
    // the provider are lower case and out of order, yet are reported in their usual spelling and
    // order, with User ID kept after them.
    c.setConnectionString(
        "extended properties='Paradox 7.x;';provider=microsoft.jet.oledb.4.0;User ID=Admin;data source=" +
        folder.path().string());
    c.setConnected(true);
    EXPECT_EQ(c.connectionString(), "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + folder.path().string() +
                                        ";Extended Properties=\"Paradox 7.x;\";User ID=Admin");
    // The reported text is one a second connection can open with alone.
    DbConnection again;
    // c is still connected, so this passes on the rebuilt text, not the one set above.
    again.setConnectionString(c.connectionString());
    EXPECT_NO_THROW(again.setConnected(true));
}

TEST(DbConnection, RefusesWhatItCannotOpen) {
    dbtest::SampleFolder folder;
    const std::string good = folder.connectionString();
    const std::string missing = (folder.path() / "nope").string();
    struct Case {
        std::string provider, text, message;
    };
    // A provider named in the string overrides the one set on the object, as the MSDASQL case
    // shows. A path that leads to a table file instead of a folder gets the same message as a
    // missing folder.
    const Case cases[] = {
        {"", good, "プロバイダが指定されていません。Microsoft.Jet.OLEDB.4.0 を指定してください。"},
        {"SQLOLEDB", good, "プロバイダ SQLOLEDB は使用できません。使用できるのは Microsoft.Jet.OLEDB.4.0 だけです。"},
        {kJetProvider, "Provider=MSDASQL;" + good,
         "プロバイダ MSDASQL は使用できません。使用できるのは Microsoft.Jet.OLEDB.4.0 だけです。"},
        {kJetProvider, "Data Source=" + missing + ";Extended Properties=\"Paradox 5.x;\"",
         "Data Source のフォルダ " + missing + " が見つかりません。"},
        {kJetProvider, "Data Source=" + folder.table("Items").string() + ";Extended Properties=\"Paradox 5.x;\"",
         "Data Source のフォルダ " + folder.table("Items").string() + " が見つかりません。"},
        {kJetProvider, "Extended Properties=\"Paradox 5.x;\"", "接続文字列に Data Source がありません。"},
        {kJetProvider, "Data Source=" + folder.path().string(),
         "接続文字列に Extended Properties がありません。\"Paradox 5.x;\" を指定してください。"},
        {kJetProvider, "Data Source=" + folder.path().string() + ";Extended Properties=\"dBASE IV;\"",
         "ドライバ dBASE IV は使用できません。Paradox のテーブルだけを開けます。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider + " | " + c.text);
        EXPECT_EQ(connectError(c.provider, c.text), c.message);
    }
    // The text ends inside an open quote. Only the start of the parser's complaint is compared,
    // not its full wording.
    EXPECT_NE(connectError(kJetProvider, "Data Source=\"" + folder.path().string()).find("接続文字列の形式"),
              std::string::npos);
}

TEST(DbConnection, ListsTablesInCatalogueOrderAndStaysConnected) {
    pdxtest::TempDir dir("dbnames");
    // By byte value "Beta" and "Gamma" would come before "alpha", so the expected list shows that
    // the order ignores case.
    for (const char* name : {"Gamma", "alpha", "Beta"})
        dbtest::makeTable(dir / (std::string(name) + ".DB"), {{"Id", pdx::FieldType::Long, 0}}, 0, {});
    DbConnection c;
    c.setProvider(kJetProvider);
    c.setConnectionString("Data Source=" + dir.path().string() + ";Extended Properties=\"Paradox 5.x;\"");
    // The old entry must be gone afterwards: the call replaces the list instead of adding to it.
    std::vector<std::string> names = {"stale"};
    c.getTableNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
    // Nothing connected c beforehand; asking for the names did, and the connection stays open.
    EXPECT_TRUE(c.connected());
}

TEST(DbConnection, DisconnectingClosesItsQueries) {
    dbtest::SampleFolder folder;
    DbConnection c;
    c.setProvider(kJetProvider);
    c.setConnectionString(folder.connectionString());
    DbQuery q("ADOQuery1");
    q.setConnection(&c);
    q.setSqlText("select * from Items");
    q.open();
    ASSERT_TRUE(q.active());
    c.setConnected(false);
    EXPECT_FALSE(q.active());

    q.open();  // connects again on its own
    EXPECT_TRUE(c.connected());
    // Setting the string disconnects even when the text is the same as before, and the query
    // closes with it.
    c.setConnectionString(folder.connectionString());
    EXPECT_FALSE(c.connected());
    EXPECT_FALSE(q.active());
}

TEST(DbConnection, AQueryOutlivingItsConnectionIsLeftWithout) {
    dbtest::SampleFolder folder;
    DbQuery q("ADOQuery1");
    {
        // The connection dies at the end of this block while q is still open. It has to close q
        // and clear its pointer, or q would be left pointing at a destroyed object.
        DbConnection c;
        c.setProvider(kJetProvider);
        c.setConnectionString(folder.connectionString());
        q.setConnection(&c);
        q.setSqlText("select * from Items");
        q.open();
    }
    EXPECT_FALSE(q.active());
    EXPECT_EQ(q.connection(), nullptr);
    try {
        // With neither a connection nor a string of its own, the query refuses to open and puts
        // its name in front of the message.
        q.open();
        FAIL();
    } catch (const DbError& e) {
        EXPECT_STREQ(e.what(), "ADOQuery1: Connection または ConnectionString が指定されていません。");
    }
}

}  // namespace
