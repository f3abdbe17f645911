#pragma once
// Binds a data set to the views (DataSource1 between ADOQuery1 and the grid and navigator).
// Views subscribe to four kinds of news; the callbacks must not throw.
//
// Changes of the rows themselves come in pairs, before and after, in the manner of Qt's
// begin/end calls: while a `before` callback runs the data set still counts its rows as they
// were, so a view can do its bookkeeping on the old rows. Data, row and state news come after
// the data set's change is complete.
#include <cstdint>
#include <functional>
#include <map>

#include "database/data_set.h"

namespace pdx::db {

class DataSource {
public:
    using RowsNews = std::function<void(const RowsChange& change)>;
    using DataChanged = std::function<void(int64_t row)>;  // row -1: any or all rows
    using RowChanged = std::function<void(int64_t row)>;   // the new current row
    using StateChanged = std::function<void(DataSetState state)>;

    DataSource() = default;
    ~DataSource();
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    DataSet* dataSet() const { return dataSet_; }
    // Binding or unbinding tells the views that everything changed.
    void setDataSet(DataSet* dataSet);

    // Each returns an id for unsubscribe().
    int onDataChanged(DataChanged callback);
    int onRowChanged(RowChanged callback);
    int onStateChanged(StateChanged callback);
    int onRowsAboutToChange(RowsNews callback);
    int onRowsChanged(RowsNews callback);
    // Asked of the views before a command acts on the row: a view holding text the data set has
    // not yet been given (an open cell editor) hands it over.
    int onUpdateRecord(std::function<void()> callback);
    void unsubscribe(int id);

    // Called by the data set.
    void dataChanged(int64_t row);
    void rowChanged(int64_t row);
    void stateChanged(DataSetState state);
    void rowsAboutToChange(const RowsChange& change);
    void rowsChanged(const RowsChange& change);
    // Called by a command (the navigator) before it acts.
    void updateRecord();
    void dataSetDestroyed();

private:
    void announceAll();

    DataSet* dataSet_ = nullptr;
    int nextId_ = 1;
    std::map<int, DataChanged> dataCallbacks_;
    std::map<int, RowChanged> rowCallbacks_;
    std::map<int, StateChanged> stateCallbacks_;
    std::map<int, RowsNews> beforeCallbacks_;
    std::map<int, RowsNews> afterCallbacks_;
    std::map<int, std::function<void()>> updateCallbacks_;
};

}  // namespace pdx::db
