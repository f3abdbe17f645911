// Reading and writing OLE DB connection strings.
#include <gtest/gtest.h>

#include "database/connection_string.h"
#include "database/db_error.h"
#include "engine/error.h"

namespace {

using pdx::db::ConnectionString;
using pdx::db::DbError;

// Keys match without regard to case, spaces around an unquoted key or value are dropped, and empty
// items between semicolons are skipped. When a key is given twice the later item wins:
// "Provider=A;provider=B" yields "B".
TEST(ConnectionString, ReadsItems) {
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    };
    // Inside quotes a semicolon is part of the value, spaces are kept, and a doubled quote stands
    // for one. So '/it''s here' reads as /it's here.
    const Case cases[] = {
        {"Data Source=/a/b;Extended Properties=\"Paradox 5.x;\"", "Extended Properties", "Paradox 5.x;"},
        {"data source=/a/b", "DATA SOURCE", "/a/b"},
        {"  Data Source  =  /a b/c  ;", "Data Source", "/a b/c"},
        {"Data Source='/it''s here'", "Data Source", "/it's here"},
        {"Extended Properties=\"say \"\"hi\"\"\"", "Extended Properties", "say \"hi\""},
        {"Data Source=\" padded \"", "Data Source", " padded "},
        {";;Provider=X;;", "Provider", "X"},
        {"Provider=A;provider=B", "Provider", "B"},
        {"Data Source=", "Data Source", ""},
        {"Data Source=/a;b=\"c;d\"", "b", "c;d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto cs = ConnectionString::parse(c.text);
        // Comparing against an optional tells an absent key from an empty value: "Data Source="
        // must yield an empty string, not nullopt.
        ASSERT_EQ(cs.find(c.key), std::optional<std::string>(c.value));
    }
}

TEST(ConnectionString, RefusesMalformedText) {
    // In turn: no equals sign, an empty key, a quote left open, text after the closing quote, and
    // a bad item following a good one.
    for (const char* text : {"Data Source", "=x", "Data Source=\"/a", "Data Source=\"/a\"x;", "a=1;b"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ConnectionString::parse(text), DbError);
        EXPECT_THROW(ConnectionString::parse(text), pdx::Error);  // the one root every caller catches
    }
}

TEST(ConnectionString, WritesWhatReadsBack) {
    ConnectionString cs;
    // The values hold what could break a plain key=value item: a semicolon, both kinds of quote, a
    // leading space, and nothing at all.
    const std::vector<std::pair<std::string, std::string>> items = {{"Provider", "Microsoft.Jet.OLEDB.4.0"},
                                                                    {"Data Source", "/x;y/z"},
                                                                    {"Extended Properties", "Paradox 5.x;"},
                                                                    {"Quote", "\"a\" b"},
                                                                    {"Apos", "'a'"},
                                                                    {"Space", " lead"},
                                                                    {"Empty", ""}};
    for (const auto& [k, v] : items) cs.set(k, v);
    auto back = ConnectionString::parse(cs.text());
    // A fatal check, because the loop below indexes back.items() by the positions of items.
    ASSERT_EQ(back.items().size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(back.items()[i].key, items[i].first);
        EXPECT_EQ(back.items()[i].value, items[i].second);
    }
}

TEST(ConnectionString, QuotesOnlyWhatMust) {
    ConnectionString cs;
    cs.set("Data Source", "/data/x");
    cs.set("Extended Properties", "Paradox 5.x;");
    // The semicolon in the second value forces quotes; the plain path gets none, and no semicolon
    // follows the last item.
    EXPECT_EQ(cs.text(), "Data Source=/data/x;Extended Properties=\"Paradox 5.x;\"");
}

}  // namespace
