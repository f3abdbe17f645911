/*
 * Turns a connection string into an open engine connection and tells the attached clients before
 * that connection goes away. Connecting reads the string into a Target, which is checked for
 * provider, driver, code page and folder before the engine is made from it. Disconnecting runs the
 * other way: clients first, then the engine.
 */
#include "db_connection.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "database/connection_string.h"
#include "database/db_error.h"

namespace pdx::db {
namespace {

struct Target {
    std::string provider;
    std::string folder;
    std::string extended;
    int codePage = 0;       // CodePage=N among the Extended Properties: the text read in N
    ConnectionString rest;  // items the engine does not use, kept for the read-back
};

bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && sameKey(s.substr(0, prefix.size()), prefix);
}

void checkProvider(const std::string& provider) {
    if (provider.empty())
        throw DbError("プロバイダが指定されていません。" + std::string(kJetProvider) + " を指定してください。");
    if (!sameKey(provider, kJetProvider))
        throw DbError("プロバイダ " + provider + " は使用できません。使用できるのは " + std::string(kJetProvider) +
                      " だけです。");
}

// Jet picks its installable driver from the first item of Extended Properties; only the
// Paradox one is ours.
void checkDriver(const std::string& extended) {
    if (extended.empty())
        throw DbError("接続文字列に Extended Properties がありません。\"Paradox 5.x;\" を指定してください。");
    // Without a semicolon find gives npos and the whole text is the driver.
    std::string driver = extended.substr(0, extended.find(';'));
    if (!startsWithIgnoreCase(driver, "Paradox"))
        throw DbError("ドライバ " + driver + " は使用できません。Paradox のテーブルだけを開けます。");
}

// "Paradox 5.x;CodePage=1251;": the code page the tables' text is read in, 0 when not given.
int extendedCodePage(const std::string& extended) {
    // Starting at the first semicolon skips the driver item.
    size_t start = extended.find(';');
    while (start != std::string::npos) {
        size_t end = extended.find(';', start + 1);
        // In "Paradox 5.x;CodePage=1251;" start is 11 and end is 25, so the item is the 13
        // characters "CodePage=1251".
        std::string item = extended.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        size_t eq = item.find('=');
        if (eq != std::string::npos && sameKey(item.substr(0, eq), "CodePage")) {
            const std::string value = item.substr(eq + 1);
            // Five digits at most keep std::stoi within the range of int.
            if (value.empty() || value.size() > 5 ||
                !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
                throw DbError("Extended Properties の CodePage「" + value + "」は数ではありません。");
            return std::stoi(value);
        }
        start = end;
    }
    return 0;
}

void checkFolder(const std::string& folder) {
    if (folder.empty()) throw DbError("接続文字列に Data Source がありません。");
    std::error_code ec;
    // The error_code overload returns false instead of throwing, so a path that cannot be examined
    // gets the same DbError as a missing one.
    if (!std::filesystem::is_directory(folder, ec))
        throw DbError("Data Source のフォルダ " + folder + " が見つかりません。");
}

Target readTarget(const std::string& text, const std::string& providerSetting) {
    ConnectionString cs = ConnectionString::parse(text);
    Target t;
    t.provider = cs.find("Provider").value_or(providerSetting);
    t.folder = cs.find("Data Source").value_or("");
    t.extended = cs.find("Extended Properties").value_or("");
    // Taken out so that rest holds only further items; reportedForm sets those last and would
    // otherwise set these keys a second time.
    for (const char* used : {"Provider", "Data Source", "Extended Properties"}) cs.remove(used);
    t.rest = std::move(cs);
    checkProvider(t.provider);
    checkDriver(t.extended);
    t.codePage = extendedCodePage(t.extended);
    checkFolder(t.folder);
    return t;
}

std::string reportedForm(const Target& t) {
    ConnectionString cs;
    // Reports the constant's spelling, whatever spelling checkProvider accepted.
    cs.set("Provider", kJetProvider);
    cs.set("Data Source", t.folder);
    cs.set("Extended Properties", t.extended);
    for (const auto& item : t.rest.items()) cs.set(item.key, item.value);
    return cs.text();
}

}  // namespace

DbConnection::~DbConnection() {
    // Clients hear connectionClosing first, while the engine still exists, and connectionDestroyed
    // after it is gone. If nothing was open they hear only the second.
    disconnect();
    // Copied first: a client may detach itself while told.
    for (ConnectionClient* client : std::vector(clients_)) client->connectionDestroyed();
}

void DbConnection::setProvider(const std::string& provider) {
    // Disconnects even when the provider is the same as before.
    disconnect();
    provider_ = provider;
}

std::string DbConnection::connectionString() const {
    return connected() ? reported_ : connectionString_;
}

void DbConnection::setConnectionString(const std::string& text) {
    disconnect();
    connectionString_ = text;
}

void DbConnection::setConnected(bool connected) {
    if (connected)
        connect();
    else
        disconnect();
}

void DbConnection::connect() {
    // Makes a repeated connect harmless, which engine() relies on: it calls connect() each time.
    if (engine_) return;
    // Throws on a bad setting before engine_ is assigned, so connected() stays false.
    Target target = readTarget(connectionString_, provider_);
    engine_ = std::make_unique<pdx::sql::Connection>(target.folder, target.codePage, context_);
    reported_ = reportedForm(target);
}

void DbConnection::disconnect() {
    if (!engine_) return;
    // The engine must outlive these calls, since clients close their results in them. The loop
    // runs over a copy because a client may detach itself meanwhile.
    for (ConnectionClient* client : std::vector(clients_)) client->connectionClosing();
    engine_.reset();
    reported_.clear();
}

void DbConnection::getTableNames(std::vector<std::string>& list, bool /*systemTables*/) {
    list = engine().tableNames();
}

pdx::sql::Connection& DbConnection::engine() {
    connect();
    return *engine_;
}

void DbConnection::attach(ConnectionClient* client) {
    // A client attached twice is listed once, so it is told once and one detach removes it. The
    // pointers are not owned: a client has to detach before it dies.
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) clients_.push_back(client);
}

void DbConnection::detach(ConnectionClient* client) {
    std::erase(clients_, client);
}

}  // namespace pdx::db
