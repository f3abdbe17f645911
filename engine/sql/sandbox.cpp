#include "engine/sql/sandbox.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "engine/error.h"
#include "engine/jet/dialect/tokens.h"

namespace pdx::sql {
namespace {

bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Functions that reach outside the folder or hand out native pointers. Only some of them exist
// in a given SQLite build; the rest are listed so that a build that adds them stays closed.
constexpr std::string_view kDeniedFunctions[] = {"fts3_tokenizer", "load_extension", "readfile",
                                                 "writefile",      "edit",           "fsdir"};

// Settings that only widen what the folder's own schema could do; those schemas come from the
// engine, never from a file, so nothing needs them.
void applySettings(sqlite3* db) {
    struct Setting {
        int option, value;
    };
    const Setting settings[] = {
        {SQLITE_DBCONFIG_DEFENSIVE, 1},
        {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
        {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
        {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
        {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        {SQLITE_DBCONFIG_WRITABLE_SCHEMA, 0},
    };
    for (const Setting& s : settings) sqlite3_db_config(db, s.option, s.value, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
}

// `verb` as the authorizer gives it: BEGIN, COMMIT or ROLLBACK for a transaction, BEGIN,
// RELEASE or ROLLBACK for a savepoint.
std::string transactionRefusal(bool savepoint, const char* verb) {
    std::string v = verb ? verb : "BEGIN";
    if (savepoint) v = v == "BEGIN" ? "SAVEPOINT" : v == "ROLLBACK" ? "ROLLBACK TO" : v;
    return "トランザクション (" + v + ") には対応していません。SQL 文は 1 文ごとに確定されます。";
}

}  // namespace

Sandbox::Sandbox(sqlite3* db) : db_(db) {
    applySettings(db_);
    sqlite3_set_authorizer(db_, &Sandbox::authorize, this);
}

Sandbox::~Sandbox() {
    sqlite3_set_authorizer(db_, nullptr, nullptr);
}

void Sandbox::checkStatement(std::string_view sql) {
    for (const Token& t : tokenize(sql)) {
        if (!isSignificant(t)) continue;
        if (t.kind == TokenKind::Word && sameWord(t.text, "VACUUM"))
            throw SqlError("VACUUM は使えません（テーブルのファイルはこのプログラムが管理します）。");
        return;
    }
}

std::string Sandbox::takeRefusal() {
    return std::exchange(refusal_, {});
}

int Sandbox::authorize(void* self, int action, const char* a, const char* b, const char*, const char*) {
    return static_cast<Sandbox*>(self)->decide(action, a, b);
}

int Sandbox::decide(int action, const char* a, const char* b) {
    switch (action) {
        case SQLITE_ATTACH:
        case SQLITE_DETACH:
            refusal_ = "ATTACH と DETACH は使えません（開いたフォルダの外のデータベース" +
                       std::string(a && *a ? "「" + std::string(a) + "」" : "") + "には接続できません）。";
            return SQLITE_DENY;
        case SQLITE_TRANSACTION:
        case SQLITE_SAVEPOINT:
            if (engineTransactions_ > 0) return SQLITE_OK;
            refusal_ = transactionRefusal(action == SQLITE_SAVEPOINT, a);
            return SQLITE_DENY;
        case SQLITE_FUNCTION:
            for (std::string_view name : kDeniedFunctions) {
                if (b && sameWord(b, name)) {
                    refusal_ = "関数 " + std::string(b) + " は使えません。";
                    return SQLITE_DENY;
                }
            }
            return SQLITE_OK;
        case SQLITE_CREATE_VTABLE:
            if (b && sameWord(b, "paradox")) return SQLITE_OK;
            refusal_ = "仮想テーブルのモジュール " + std::string(b ? b : "?") + " は使えません。";
            return SQLITE_DENY;
        case SQLITE_PRAGMA:
            // These two move SQLite's files to a folder of the statement's choosing.
            if (a && (sameWord(a, "temp_store_directory") || sameWord(a, "data_store_directory"))) {
                refusal_ = "PRAGMA " + std::string(a) + " は使えません。";
                return SQLITE_DENY;
            }
            return SQLITE_OK;
        default:
            return SQLITE_OK;
    }
}

}  // namespace pdx::sql
