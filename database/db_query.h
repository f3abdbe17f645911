#pragma once
// The query the window holds (ADOQuery1): a statement, the connection it runs on, and while
// open the data set over its rows.
//
// It runs through the connection object it is bound to until its own ConnectionString is set
// to a text other than the one it holds (empty at first); from then on it opens a connection
// of its own from that text alone, on first use, and keeps it until the text changes again.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/data_set.h"
#include "database/row_filter.h"

#include "database/db_connection.h"

namespace pdx::db {

class DbQuery : public DataSet, private ConnectionClient {
public:
    explicit DbQuery(std::string name);
    ~DbQuery() override;

    // Binds to a connection object (nullptr: none) and forgets an own connection string.
    void setConnection(DbConnection* connection);
    DbConnection* connection() const { return bound_; }
    // Asked now and then while a statement of this query runs; true stops it with an error.
    void setStopCheck(std::function<bool()> stop) { stop_ = std::move(stop); }

    const std::string& connectionString() const { return ownText_; }
    void setConnectionString(const std::string& text);
    // The engine context of the connection a connection string makes (DbConnection::setEngineContext).
    void setEngineContext(std::shared_ptr<const pdx::EngineContext> context) { context_ = std::move(context); }

    bool prepared() const { return prepared_; }
    void setPrepared(bool prepared) { prepared_ = prepared; }

    // The statement as lines. Setting it closes the query and scans it for parameters.
    const std::vector<std::string>& sql() const { return lines_; }
    void setSql(std::vector<std::string> lines);
    // Splits at CR LF, lone CR or lone LF; a final line break adds no empty line.
    void setSqlText(std::string_view text);
    // Every line followed by CR LF.
    std::string sqlText() const;
    // Names of the parameter references in the statement; they never get values.
    const std::vector<std::string>& parameters() const { return parameters_; }

    // Whether the statement gives rows, asked of the engine without running anything. nullopt
    // where the engine cannot tell: no statement, or parameter references that run() refuses
    // before anything runs. Throws the error that running the statement would give for text
    // the engine cannot take, or for a missing connection.
    std::optional<bool> returnsRows();
    // Runs the statement expecting rows and opens on them.
    void open();
    // Runs the statement again on the rows as they are now, the current record kept (see
    // replaceResult). The engine's error passes through; the query stays as it was then.
    void refresh();
    // Runs the statement as a command; returns the rows it changed.
    int64_t execSql();
    // Runs the statement as a script of several (Connection::runScript): opened on the rows of
    // a last query, when it is one; returns whether it opened.
    bool execScript();
    int64_t rowsAffected() const { return rowsAffected_; }

    // The rows in the order of one column, or as the statement gives them (`column` -1): the
    // statement runs again with an ORDER BY on the column's number, so the engine sorts (a
    // statement that is one table's "select * from" keeps its editable rows, any other is
    // sorted as a subquery; one table ordered by its key's first field is read in the key's
    // order, forwards or backwards, without sorting). The current record is kept as refresh() keeps it. Needs the
    // rows in browsing; on an error the order and the rows stay as they were. Setting the
    // statement drops the order.
    void sortBy(int column, bool descending);
    int sortColumn() const { return sortColumn_; }
    bool sortDescending() const { return sortDescending_; }

    // Only the rows that meet `condition` (row_filter.h), its values bound to the statement,
    // in the order chosen; nullopt: every row again. Kept with the order as sortBy keeps it and
    // dropped with it when the statement is set. The rows of a filter are only read.
    void filterBy(std::optional<FilterCondition> condition);
    bool filtered() const { return filter_.has_value(); }
    // The rows before the filter was set.
    int64_t unfilteredCount() const { return unfilteredCount_; }

    void getFieldNames(std::vector<std::string>& list) const;

    // The engine connection the query runs on, when it has one open (a transaction begun by a
    // statement lives in it); null otherwise.
    pdx::sql::Connection* openEngine() const;

private:
    void connectionClosing() override;
    void connectionDestroyed() override;
    void leaveConnection();
    DbConnection& runner();
    // Closes the query first; execute() leaves it open.
    pdx::sql::Outcome run();
    pdx::sql::Outcome execute(bool script = false);

    DbConnection* bound_ = nullptr;
    std::string ownText_;
    std::shared_ptr<const pdx::EngineContext> context_;
    std::unique_ptr<DbConnection> own_;
    std::function<bool()> stop_;
    bool prepared_ = false;
    std::vector<std::string> lines_;
    std::vector<std::string> parameters_;
    std::string engineText_;
    int64_t rowsAffected_ = 0;
    int sortColumn_ = -1;
    bool sortDescending_ = false;
    std::optional<FilterCondition> filter_;
    int64_t unfilteredCount_ = 0;
    // Runs the statement with its order and filter, on the rows the query shows now.
    void runAgain(int64_t guess, bool reordered);
    // The text the engine runs: the statement with the chosen order.
    std::string orderedText() const;
    // One table's rows ordered by the first field of its key: its own order, or that backwards,
    // with nothing sorted or read ahead.
    bool sortedByKey() const;
};

}  // namespace pdx::db
