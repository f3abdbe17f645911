/*
 * Runs a statement on a bound connection or one of its own and hands the rows to the DataSet base.
 * The statement is scanned once, when set; order and filter are kept beside it and written into
 * the text at each run. Opening closes the old rows before running, while refreshing, sorting and
 * filtering run first and replace the rows only on success, so a failure leaves the old ones in
 * place.
 */
#include "db_query.h"

#include <algorithm>

#include "database/sql_parameters.h"
#include "database/table_view.h"

namespace pdx::db {
namespace {

bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// One table's rows in the other order: its key order backwards, each row read and written
// where the table has it.
class ReversedRows : public pdx::sql::Result {
public:
    explicit ReversedRows(std::unique_ptr<pdx::sql::Result> rows) : rows_(std::move(rows)) {}
    const std::vector<pdx::sql::ResultColumn>& columns() const override { return rows_->columns(); }
    int64_t rowCount() const override { return rows_->rowCount(); }
    pdx::Value value(int64_t row, int column) const override { return rows_->value(flip(row), column); }
    pdx::FieldRead read(int64_t row, int column) const override { return rows_->read(flip(row), column); }
    bool canModify() const override { return rows_->canModify(); }
    std::string readOnlyReason() const override { return rows_->readOnlyReason(); }
    int64_t updateRow(int64_t row, const std::vector<pdx::Value>& values, const std::vector<bool>& keep) override {
        return flip(rows_->updateRow(flip(row), values, keep));
    }
    // The inner call finishes before flip reads rowCount, so the new count is used: a row inserted
    // at 2 that makes 6 rows is reported as 3. updateRow works the same way.
    int64_t insertRow(const std::vector<pdx::Value>& values) override { return flip(rows_->insertRow(values)); }
    void deleteRow(int64_t row) override { rows_->deleteRow(flip(row)); }

private:
    // Its own inverse while the count stands: with 5 rows, 0 becomes 4 and 4 becomes 0.
    int64_t flip(int64_t row) const { return rows_->rowCount() - 1 - row; }
    std::unique_ptr<pdx::sql::Result> rows_;
};

// The statement without the line breaks, blanks and semicolons that end it.
std::string withoutEnd(std::string text) {
    while (!text.empty() && (blank(text.substr(text.size() - 1)) || text.back() == ';')) text.pop_back();
    return text;
}

// Whether `text` is what a click on a table runs.
bool oneTable(const std::string& text) {
    const std::string statement = withoutEnd(text), prefix = "select * from ";
    // The prefix is compared exactly, so "SELECT * FROM" in capitals does not count and is sorted
    // as a subquery.
    return statement.compare(0, prefix.size(), prefix) == 0 &&
           tableStatement(statement.substr(prefix.size())) == statement;
}

}  // namespace

DbQuery::DbQuery(std::string name) : DataSet(std::move(name)) {}

DbQuery::~DbQuery() {
    if (bound_) bound_->detach(this);
    // own_ is destroyed after this body and tells its clients then; still attached, this
    // half-destroyed object would be called.
    if (own_) own_->detach(this);
}

void DbQuery::leaveConnection() {
    // Closes while the connection is still there, then detaches before own_ is reset, so its
    // destructor does not call back here.
    close();
    if (bound_) bound_->detach(this);
    bound_ = nullptr;
    if (own_) own_->detach(this);
    own_.reset();
}

void DbQuery::setConnection(DbConnection* connection) {
    leaveConnection();
    ownText_.clear();
    bound_ = connection;
    if (bound_) bound_->attach(this);
}

void DbQuery::setConnectionString(const std::string& text) {
    // The same text keeps the connection and the open rows. As ownText_ starts empty, setting an
    // empty text at first leaves the bound connection in use.
    if (text == ownText_) return;
    leaveConnection();
    ownText_ = text;
    own_ = std::make_unique<DbConnection>();
    own_->setEngineContext(context_);
    own_->setConnectionString(text);
    own_->attach(this);
}

void DbQuery::setSql(std::vector<std::string> lines) {
    close();
    lines_ = std::move(lines);
    sortColumn_ = -1;
    sortDescending_ = false;
    filter_.reset();
    // Reads lines_ through sqlText(), so the new lines must already be stored.
    ScannedSql scanned = scanParameters(sqlText());
    parameters_ = std::move(scanned.parameters);
    engineText_ = std::move(scanned.engineText);
}

void DbQuery::setSqlText(std::string_view text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        // "a\r\nb" gives end 1 and then pos 3, so the lines are "a" and "b". With "a\r\n" pos
        // reaches the size and the loop ends without an empty line.
        const size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
        lines.emplace_back(text.substr(pos, end - pos));
        if (end == text.size()) break;
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        pos = end + (crlf ? 2 : 1);
    }
    setSql(std::move(lines));
}

std::string DbQuery::sqlText() const {
    std::string text;
    for (const auto& line : lines_) text += line + "\r\n";
    return text;
}

DbConnection& DbQuery::runner() {
    // At most one of the two is set, since leaveConnection drops both before either is assigned.
    if (own_) return *own_;
    if (bound_) return *bound_;
    fail("Connection または ConnectionString が指定されていません。");
}

pdx::sql::Outcome DbQuery::run() {
    close();
    return execute();
}

pdx::sql::Outcome DbQuery::execute(bool script) {
    // Checked before runner(), so a blank statement fails without opening a connection.
    if (blank(engineText_)) fail("SQL プロパティが指定されていません。");
    pdx::sql::Connection& engine = runner().engine();
    const std::string text = script ? engineText_ : orderedText();
    auto runIt = [&] {
        if (script) return engine.runScript(text);
        return filter_ ? engine.runBound(text, filter_->values) : engine.run(text, parameters_);
    };
    if (!stop_) return runIt();
    // Only this run is asked: the connection may be shared with other queries.
    engine.setStopCheck(stop_);
    // The destructor removes the check on a normal return and on a throw alike.
    struct Clear {
        pdx::sql::Connection& engine;
        ~Clear() { engine.setStopCheck({}); }
    } clear{engine};
    return runIt();
}

bool DbQuery::sortedByKey() const {
    // Reads the fields of the open rows. When the query is not active this is false, so
    // orderedText writes an explicit "order by 1" and open() needs no ReversedRows.
    return sortColumn_ == 0 && !filter_ && active() && !fields().empty() && fields()[0].key && oneTable(engineText_);
}

std::string DbQuery::orderedText() const {
    // A table's own order is its key's: the engine has it sorted already.
    if (!filter_ && (sortColumn_ < 0 || sortedByKey())) return engineText_;
    // A semicolon left at the end would land inside the parentheses. "select a, b from t;" sorted
    // by column 1 descending becomes "select * from (select a, b from t) order by 2 desc".
    std::string base = withoutEnd(engineText_);
    if (filter_) base = "select * from (" + base + ") where " + filter_->where;
    if (sortColumn_ < 0) return base;
    const std::string order = " order by " + std::to_string(sortColumn_ + 1) + (sortDescending_ ? " desc" : "");
    // One table's rows as they are stay tied to their records (and editable) when ordered.
    if (oneTable(base)) return base + order;
    return "select * from (" + base + ")" + order;
}

void DbQuery::sortBy(int column, bool descending) {
    requireActive();
    if (state() != DataSetState::Browse) fail("編集中のレコードがあるため、並べ替えできません。");
    if (column >= int(fields().size())) fail("列 " + std::to_string(column) + " はありません。");
    const int oldColumn = sortColumn_;
    const bool oldDescending = sortDescending_;
    // Where the current record will be when only the key's order turns round.
    const bool keyed = !filter_ && !fields().empty() && fields()[0].key && oneTable(engineText_);
    const bool wasBackwards = keyed && sortedByKey() && sortDescending_;
    // Any negative column means no order, and the direction is then dropped too.
    sortColumn_ = std::max(column, -1);
    sortDescending_ = sortColumn_ >= 0 && descending;
    // sortedByKey() reads the sort members, so this must come after they are set, as wasBackwards
    // had to come before.
    const bool keyOrder = keyed && (sortColumn_ < 0 || sortedByKey());
    const bool backwards = keyOrder && sortedByKey() && sortDescending_;
    int64_t guess = currentRow();
    // Of 10 rows, current row 2 is expected at 7 once the direction turns.
    if (keyOrder && wasBackwards != backwards && guess >= 0) guess = recordCount() - 1 - guess;
    try {
        // The new order has to be in the members already, because orderedText reads them; the
        // handler puts the old one back.
        runAgain(guess, true);
    } catch (...) {
        sortColumn_ = oldColumn;
        sortDescending_ = oldDescending;
        throw;
    }
}

void DbQuery::runAgain(int64_t guess, bool reordered) {
    // Uses execute(), not run(): the old rows must stay open in case of an error, and
    // sortedByKey() needs their fields.
    pdx::sql::Outcome outcome = execute();
    if (!outcome.rows) fail("CommandText は結果セットを返しません。");
    // For this case orderedText sent no "order by", so the descending order is made here.
    if (sortedByKey() && sortDescending_) outcome.rows = std::make_unique<ReversedRows>(std::move(outcome.rows));
    replaceResult(std::move(outcome.rows), reordered, guess);
}

void DbQuery::filterBy(std::optional<FilterCondition> condition) {
    requireActive();
    if (state() != DataSetState::Browse) fail("編集中のレコードがあるため、絞り込みできません。");
    std::optional<FilterCondition> old = filter_;
    const int64_t oldCount = unfilteredCount_;
    // Taken only when no filter is set. With 100 rows cut to 20, a second filter leaves the count
    // at 100.
    if (!filter_) unfilteredCount_ = recordCount();
    filter_ = std::move(condition);
    try {
        runAgain(currentRow(), true);
    } catch (...) {
        filter_ = std::move(old);
        unfilteredCount_ = oldCount;
        throw;
    }
}

std::optional<bool> DbQuery::returnsRows() {
    // Answered before runner(), so a missing connection is no error here.
    if (blank(engineText_) || !parameters_.empty()) return std::nullopt;
    return runner().engine().returnsRows(engineText_);
}

void DbQuery::open() {
    pdx::sql::Outcome outcome = run();
    rowsAffected_ = outcome.changes;
    // The statement has run by now: its changes are made and counted in rowsAffected_ even when
    // this throws.
    if (!outcome.rows) fail("CommandText は結果セットを返しません。");
    setResult(std::move(outcome.rows));
}

void DbQuery::refresh() {
    requireActive();
    pdx::sql::Outcome outcome = execute();
    if (!outcome.rows) fail("CommandText は結果セットを返しません。");
    if (sortedByKey() && sortDescending_) outcome.rows = std::make_unique<ReversedRows>(std::move(outcome.rows));
    replaceResult(std::move(outcome.rows));
}

int64_t DbQuery::execSql() {
    rowsAffected_ = run().changes;
    return rowsAffected_;
}

bool DbQuery::execScript() {
    close();
    // A script runs as written, without the order or the filter.
    pdx::sql::Outcome outcome = execute(true);
    rowsAffected_ = outcome.changes;
    if (!outcome.rows) return false;
    setResult(std::move(outcome.rows));
    return true;
}

pdx::sql::Connection* DbQuery::openEngine() const {
    DbConnection* c = own_ ? own_.get() : bound_;
    // Asks connected() first because engine() would otherwise open the connection.
    return c && c->connected() ? &c->engine() : nullptr;
}

void DbQuery::getFieldNames(std::vector<std::string>& list) const {
    std::vector<std::string> names;
    for (const auto& column : fields()) names.push_back(column.name);
    list = std::move(names);
}

void DbQuery::connectionClosing() {
    close();
}

void DbQuery::connectionDestroyed() {
    close();
    // Only the bound connection gets here, since own_ is detached before it is destroyed.
    bound_ = nullptr;
}

}  // namespace pdx::db
