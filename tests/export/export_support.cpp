/*
 * Reads the same table from two sides, from `pdx dump` and from an exported SQLite or PostgreSQL
 * database, and turns both into sorted rows of text that tests can compare with ==. The source
 * side goes through dumpRows, the target side through readBack, which builds a SELECT, runs the
 * database's command-line client and parses its plain output. Both sides meet in normalise, so a
 * change in how one side writes a type has to be matched there. A throwaway PostgreSQL server,
 * with its data, log and socket in one directory of its own, is started by its constructor and
 * must be running before psql is called.
 */
#include "export_support.h"

#include <glob.h>
#include <pwd.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "engine/jet/dialect/tokens.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/format/value.h"
#include "engine/text/codepage.h"
#include "support/process.h"
#include "support/pxlib_reader.h"

namespace pdxtest {
namespace fs = std::filesystem;
using pdx::FieldType;

namespace {

// Control characters as separators let commas, tabs and line breaks inside a value pass through
// the clients' output without splitting a row.
constexpr char kFieldSep = '\x1f', kRowSep = '\x1e';
const std::string kNull = "<NULL>";

fs::path postgresBin() {
    if (const char* bin = std::getenv("PDX_PG_BIN")) return bin;
    glob_t g{};
    std::vector<std::string> found;
    if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i) found.push_back(g.gl_pathv[i]);
    globfree(&g);
    if (found.empty())
        throw std::runtime_error(
            "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb; scripts/deps.sh "
            "installs it, PDX_SKIP_POSTGRES=1 skips these tests)");
    // Shorter paths sort first, so version 16 comes after version 9; plain text order would put 9
    // last and pick the older server.
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return fs::path(found.back()).parent_path();
}

// The server refuses root: as root, run it as nobody, or as a system user made for it.
std::string serverUser() {
    // Empty means no change of user; the constructor and asUser both test for it.
    if (::geteuid() != 0) return "";
    if (::getpwnam("nobody")) return "nobody";
    // An account left by an earlier run is reused, since useradd fails on a name that exists.
    if (!::getpwnam("pdxtest")) {
        auto r = runProgram("/usr/sbin/useradd",
                            {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "pdxtest"});
        if (r.exitStatus != 0) throw std::runtime_error("useradd pdxtest failed: " + r.err);
    }
    return "pdxtest";
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The shortest text of the double a number's text stands for.
std::string numberText(const std::string& s) {
    // Going through the double makes 1.50 and 1.5 compare equal, whichever side wrote them.
    return pdx::formatDouble(std::strtod(s.c_str(), nullptr));
}

std::string base64Of(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return base64Encode(bytes);
}

// Times as `pdx dump` writes them: milliseconds only when there are some.
std::string clockText(std::string s) {
    // 12:30:00.000 becomes 12:30:00, while 12:30:00.250 stays as it is.
    if (s.size() > 4 && s.compare(s.size() - 4, 4, ".000") == 0) s.resize(s.size() - 4);
    return s;
}

// PostgreSQL writes years before 1 as BC, where ISO 8601 (and pdx dump) has year 0 for 1 BC.
std::string isoYear(std::string s) {
    auto endsWith = [&](const char* e) { return s.size() > 3 && s.compare(s.size() - 3, 3, e) == 0; };
    if (endsWith(" AD")) return s.substr(0, s.size() - 3);
    if (!endsWith(" BC")) return s;
    s.resize(s.size() - 3);
    size_t dash = s.find('-');
    // 0044-03-15 BC gives 1 - 44 = -43 and so -0043-03-15; 0001 BC gives year 0000. The sign is
    // written apart from the digits because %04d counts it in the width and would give -043.
    int iso = 1 - std::stoi(s.substr(0, dash));
    char year[16];
    std::snprintf(year, sizeof year, "%s%04d", iso < 0 ? "-" : "", std::abs(iso));
    return year + s.substr(dash);
}

// Both sides' texts of one value into one form: doubles by their value, logicals as
// true/false, blobs as base64; the rest as `pdx dump` writes it.
std::string normalise(FieldType type, const std::string& text, bool fromTarget) {
    // fromTarget matters where the two sides differ in form: the database's dates carry an era and
    // its blobs arrive as hex, while the dump's text already has the final form.
    switch (type) {
        case FieldType::Number:
        case FieldType::Currency:
            return numberText(text);
        case FieldType::Date:
            return fromTarget ? isoYear(text) : text;
        case FieldType::Time:
            return clockText(text);
        case FieldType::Timestamp:
            return clockText(fromTarget ? isoYear(text) : text);
        case FieldType::Logical:
            return text == "1" || text == "t" || text == "true" ? "true" : "false";
        case FieldType::Binary:
        case FieldType::FormattedMemo:
        case FieldType::Ole:
        case FieldType::Graphic:
        case FieldType::Bytes:
            return fromTarget ? base64Of(text) : text;
        default:
            return text;
    }
}

std::string quoted(const std::string& name) {
    return pdx::sql::quotedName(name);
}

// Keep this list in step with the base64 case in normalise: selectFor asks for hex for these
// types, and normalise decodes hex for those.
bool isBinary(FieldType t) {
    return t == FieldType::Binary || t == FieldType::FormattedMemo || t == FieldType::Ole || t == FieldType::Graphic ||
           t == FieldType::Bytes;
}

// Each value as 'V' and its text, NULL as 'N', so that the clients' plain output keeps them apart.
std::string selectFor(TargetKind kind, const std::string& table, const std::vector<FieldInfo>& fields) {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < fields.size(); ++i) {
        std::string c = quoted(fields[i].name), expr;
        FieldType t = fields[i].type;
        if (kind == TargetKind::Sqlite) {
            if (isBinary(t))
                expr = "lower(hex(" + c + "))";
            else if (t == FieldType::Number || t == FieldType::Currency)
                expr = "quote(" + c + ")";  // exact: 20 digits when 15 do not give the double back
            else
                expr = c;
        } else {
            // The era is asked for explicitly because isoYear looks for the AD or BC at the end,
            // and MS gives three digits, which clockText drops when they are zero.
            if (isBinary(t))
                expr = "encode(" + c + ", 'hex')";
            else if (t == FieldType::Time)
                expr = "to_char(" + c + ", 'HH24:MI:SS.MS')";
            else if (t == FieldType::Date)
                expr = "to_char(" + c + ", 'YYYY-MM-DD BC')";
            else if (t == FieldType::Timestamp)
                expr = "to_char(" + c + ", 'YYYY-MM-DD HH24:MI:SS.MS BC')";
            else
                expr = c + "::text";
        }
        // The prefix keeps an empty string, sent as a lone V, apart from NULL, sent as N. Columns
        // come out in the order of fields, which parsePlain relies on to pair cells with types.
        sql += std::string(i ? ", " : "") + "CASE WHEN " + c + " IS NULL THEN 'N' ELSE 'V' || " + expr + " END";
    }
    return sql + " FROM " + quoted(table);
}

Rows parsePlain(const std::string& out, const std::vector<FieldInfo>& fields) {
    Rows rows;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find(kRowSep, start);
        // psql's last row has no separator after it, so it runs to the end of the output; sqlite3
        // ends its last row with one, and the loop then stops there.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> row;
        size_t at = 0;
        for (size_t i = 0; i < fields.size(); ++i) {
            size_t sep = line.find(kFieldSep, at);
            if (sep == std::string::npos) sep = line.size();
            std::string cell = line.substr(at, sep - at);
            at = sep + 1;
            row.push_back(cell.empty() || cell[0] == 'N' ? kNull : normalise(fields[i].type, cell.substr(1), true));
        }
        rows.push_back(row);
    }
    // The SELECT has no ORDER BY, so rows are sorted here and in dumpRows alike. Duplicates stay,
    // so a row exported twice still shows up as a difference.
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace

bool postgresSkipped() {
    const char* skip = std::getenv("PDX_SKIP_POSTGRES");
    // Just the exact value 1 skips; 0, true or an empty value leaves the tests on.
    return skip && std::string(skip) == "1";
}

PostgresServer::PostgresServer() : bin_(postgresBin()), user_(serverUser()) {
    if (!user_.empty()) {
        const passwd* pw = ::getpwnam(user_.c_str());
        // initdb and the server run as user_ and create the data, log and socket in this
        // directory, so it must belong to that user first.
        if (::chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw std::runtime_error("cannot give " + dir_.path().string() + " to " + user_);
    }
    runChecked(asUser(bin_ / "initdb", {"-D", (dir_ / "data").string(), "-A", "trust", "-U", "postgres", "-E", "UTF8",
                                        "--no-locale", "--no-sync"}),
               "initdb");
    start();
}

PostgresServer::~PostgresServer() {
    if (running_) {
        // An exception leaving a destructor would end the whole test program, so a failed stop is
        // dropped here.
        try {
            stop(false);
        } catch (...) {}
    }
}

std::vector<std::string> PostgresServer::asUser(const fs::path& program, std::vector<std::string> args) const {
    args.insert(args.begin(), program.string());
    // The prefix goes in last so that runuser comes first in the command; the -- keeps it from
    // reading the program's own options, such as -D, as its own.
    if (!user_.empty()) args.insert(args.begin(), {"/usr/sbin/runuser", "-u", user_, "--"});
    return args;
}

void PostgresServer::runChecked(const std::vector<std::string>& command, const std::string& what) const {
    auto r = runProgram(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
    if (r.exitStatus != 0) {
        std::string log;
        // There may be no log yet, as when initdb fails before the first start; that must not hide
        // the command's own error.
        try {
            log = readFile(dir_ / "log");
        } catch (...) {}
        throw std::runtime_error("PostgreSQL " + what + " failed: " + r.out + r.err + log);
    }
}

void PostgresServer::start() {
    // With no TCP address and the socket in this server's own directory, several servers can run
    // side by side without competing for a port.
    std::string options = "-c listen_addresses='' -c unix_socket_directories='" + dir_.path().string() +
                          "' -c fsync=off -c max_connections=20 -c shared_buffers=16MB";
    // -w waits up to 60 seconds for the server to accept connections, so callers can connect as
    // soon as start returns.
    runChecked(asUser(bin_ / "pg_ctl", {"-D", (dir_ / "data").string(), "-l", (dir_ / "log").string(), "-w", "-t", "60",
                                        "-o", options, "start"}),
               "start");
    running_ = true;
}

// Immediate mode ends the server without a clean shutdown, so the next start goes through crash
// recovery; fast mode drops the clients and shuts down in order. The data directory stays either
// way, and start can be called again.
void PostgresServer::stop(bool immediate) {
    runChecked(
        asUser(bin_ / "pg_ctl", {"-D", (dir_ / "data").string(), "-w", "-m", immediate ? "immediate" : "fast", "stop"}),
        "stop");
    running_ = false;
}

std::string PostgresServer::url(const std::string& database) const {
    // The part before the database name is left empty; a host parameter that begins with a slash
    // is taken as the socket's directory.
    return "postgresql:///" + database + "?host=" + dir_.path().string() + "&user=postgres";
}

void PostgresServer::createDatabase(const std::string& name) {
    // Connects to the postgres database, which initdb creates, since the new one does not exist
    // yet.
    psql("postgres", "CREATE DATABASE " + quoted(name));
}

std::string PostgresServer::psql(const std::string& database, const std::string& sql) const {
    ::setenv("PGDATESTYLE", "ISO", 1);
    // -X ignores a personal psqlrc, -A and -t leave out padding, headers and row counts, and
    // ON_ERROR_STOP turns an SQL error into a failing exit status.
    auto r =
        runProgram(bin_ / "psql", {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-F", std::string(1, kFieldSep),
                                   "-R", std::string(1, kRowSep), "-d", url(database), "-c", sql});
    if (r.exitStatus != 0) throw std::runtime_error("psql: " + trimmed(r.err) + " (" + sql + ")");
    // Just one newline is removed; trimmed would also eat spaces and line breaks that belong to
    // the last value.
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();  // after the last row
    return r.out;
}

std::string sqlite(const std::string& file, const std::string& sql) {
    auto r = runProgram("/usr/bin/sqlite3", {"-batch", "-list", "-separator", std::string(1, kFieldSep), "-newline",
                                             std::string(1, kRowSep), file, sql});
    // Output on stderr counts as failure even when the exit status is zero.
    if (r.exitStatus != 0 || !r.err.empty()) throw std::runtime_error("sqlite3: " + trimmed(r.err) + " (" + sql + ")");
    return r.out;
}

// From the header alone: a table refused for its records' sake still names its fields.
std::vector<FieldInfo> tableFields(const fs::path& db) {
    const pdx::TableHeader header = pdx::readTableHeader(pdx::File(db));
    const pdx::text::Codec codec(header.textCodePage());
    std::vector<FieldInfo> fields;
    // Names are stored in the table's code page and are needed as UTF-8 for the SQL that selectFor
    // builds.
    for (const auto& f : header.schema.fields) fields.push_back({codec.toUtf8(f.name), f.type});
    return fields;
}

std::optional<Rows> dumpRows(const fs::path& dir, const std::string& table) {
    auto r = runPdx({"dump", dir.string(), table});
    // No value means that pdx refused the table, which differs from an empty Rows for a table
    // without records.
    if (r.exitStatus != 0) return std::nullopt;
    auto csv = parseCsv(r.out);
    auto catalog = pdx::listTables(dir);
    auto fields = tableFields(pdx::findTable(catalog, table)->path);
    Rows rows;
    // Row 0 of the CSV is the header.
    for (size_t i = 1; i < csv.size(); ++i) {
        std::vector<std::string> row;
        for (size_t c = 0; c < fields.size(); ++c)
            row.push_back(csv[i][c].null ? kNull : normalise(fields[c].type, csv[i][c].text, false));
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::optional<Rows> readBack(TargetKind kind, const std::string& destination, const PostgresServer* server,
                             const std::string& table, const std::vector<FieldInfo>& fields) {
    // destination is a file path for SQLite and a database name for PostgreSQL; server may be null
    // just for SQLite.
    std::string sql = selectFor(kind, table, fields);
    if (kind == TargetKind::Sqlite) {
        std::string there =
            sqlite(destination, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = '" + table + "'");
        // A missing table is reported as no value; selecting from it would throw instead.
        // Comparing one character skips the separator after the count, and a count above zero
        // never starts with 0.
        if (there.substr(0, 1) == "0") return std::nullopt;
        return parsePlain(sqlite(destination, sql), fields);
    }
    // to_regclass gives NULL for an unknown table rather than an error, and the quoted name inside
    // the literal keeps its upper and lower case.
    std::string there = server->psql(destination, "SELECT to_regclass('" + quoted(table) + "') IS NOT NULL");
    if (there.substr(0, 1) != "t") return std::nullopt;
    return parsePlain(server->psql(destination, sql), fields);
}

void copyFolder(const fs::path& from, const fs::path& to) {
    // Subfolders are skipped. The target folder must exist, and copy_file throws if it already
    // holds a file of the same name.
    for (const auto& e : fs::directory_iterator(from))
        if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename());
}

}  // namespace pdxtest
