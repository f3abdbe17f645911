// Text written through SQL into a code page 932 table: a character that would come back as
// another one is refused, naming the character and the field, and nothing is written.
#include <gtest/gtest.h>

#include "engine/error.h"
#include "engine/paradox/table/table.h"
#include "engine/sql/connection.h"
#include "sql_fixture.h"
#include "support/temp_dir.h"

namespace {

using pdx::sql::Connection;

TEST(CodePageWrite, LookAlikeCharactersAreRefusedNamingCharacterAndField) {
    pdxtest::TempDir dir{"cp932write"};
    Connection c(dir.path());
    c.run("CREATE TABLE 商品 (名前 VARCHAR(20), 説明 MEMO)");
    c.run("INSERT INTO 商品 VALUES ('りんご', '青森産')");
    const struct {
        const char* sql;
        const char* character;
        const char* field;
    } cases[] = {
        {"INSERT INTO 商品 VALUES ('価格¥100', NULL)", "「¥」(U+00A5)", "名前"},
        {"INSERT INTO 商品 VALUES ('みかん', '1〜3 個')", "「〜」(U+301C)", "説明"},
        {"UPDATE 商品 SET 名前 = '−5'", "「−」(U+2212)", "名前"},
        {"UPDATE 商品 SET 説明 = 'a' || char(8254)", "「‾」(U+203E)", "説明"},
        {"INSERT INTO 商品 (名前) VALUES ('ok'), ('£')", "「£」(U+00A3)", "名前"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.sql);
        try {
            c.run(cs.sql);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(cs.character), std::string::npos) << message;
            EXPECT_NE(message.find(cs.field), std::string::npos) << message;
            EXPECT_NE(message.find("コードページ 932"), std::string::npos) << message;
        }
    }
    EXPECT_EQ(sqltest::rowsText(*c.run("SELECT 名前, 説明 FROM 商品").rows), "りんご,青森産");
    // The code page's own characters that look like them are written and read back as typed.
    c.run("INSERT INTO 商品 VALUES ('￥－～∥―￠￡￢', '＼～')");
    EXPECT_EQ(sqltest::rowsText(*c.run("SELECT 名前, 説明 FROM 商品 WHERE rowid = 1").rows), "￥－～∥―￠￡￢,＼～");
}

}  // namespace
