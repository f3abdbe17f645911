/*
 * Passes the news of one bound data set on to the views that registered callbacks for it. Ids for
 * all kinds of news come from one counter. Binding, unbinding and the data set's end take the same
 * path: news before the change, the pointer switched, news after it, then state, data and row
 * news.
 */
#include "data_source.h"

#include <vector>

namespace pdx::db {
namespace {

// Copied before calling: a callback may subscribe or unsubscribe.
template <class Map, class... Args>
void callAll(const Map& callbacks, Args... args) {
    std::vector<typename Map::mapped_type> copy;
    for (const auto& entry : callbacks) copy.push_back(entry.second);
    // A callback unsubscribed during this round is still called once more from the copy; one added
    // during it waits for the next round.
    for (const auto& callback : copy) callback(args...);
}

}  // namespace

DataSource::~DataSource() {
    if (dataSet_) dataSet_->removeSource(this);
}

void DataSource::setDataSet(DataSet* dataSet) {
    if (dataSet == dataSet_) return;
    // Sent while dataSet_ is still the old one, so a view can finish its work on the old rows.
    rowsAboutToChange({});
    if (dataSet_) dataSet_->removeSource(this);
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->addSource(this);
    rowsChanged({});
    announceAll();
}

int DataSource::onDataChanged(DataChanged callback) {
    dataCallbacks_[nextId_] = std::move(callback);
    return nextId_++;
}

int DataSource::onRowChanged(RowChanged callback) {
    rowCallbacks_[nextId_] = std::move(callback);
    return nextId_++;
}

int DataSource::onStateChanged(StateChanged callback) {
    stateCallbacks_[nextId_] = std::move(callback);
    return nextId_++;
}

int DataSource::onRowsAboutToChange(RowsNews callback) {
    beforeCallbacks_[nextId_] = std::move(callback);
    return nextId_++;
}

int DataSource::onRowsChanged(RowsNews callback) {
    afterCallbacks_[nextId_] = std::move(callback);
    return nextId_++;
}

int DataSource::onUpdateRecord(std::function<void()> callback) {
    updateCallbacks_[nextId_] = std::move(callback);
    return nextId_++;
}

void DataSource::unsubscribe(int id) {
    // An id lives in just one map, so erasing it from the others does nothing, as does an unknown
    // id.
    updateCallbacks_.erase(id);
    beforeCallbacks_.erase(id);
    afterCallbacks_.erase(id);
    dataCallbacks_.erase(id);
    rowCallbacks_.erase(id);
    stateCallbacks_.erase(id);
}

void DataSource::dataChanged(int64_t row) {
    callAll(dataCallbacks_, row);
}
void DataSource::rowChanged(int64_t row) {
    callAll(rowCallbacks_, row);
}
void DataSource::stateChanged(DataSetState state) {
    callAll(stateCallbacks_, state);
}
void DataSource::rowsAboutToChange(const RowsChange& change) {
    callAll(beforeCallbacks_, change);
}
void DataSource::rowsChanged(const RowsChange& change) {
    callAll(afterCallbacks_, change);
}

void DataSource::updateRecord() {
    callAll(updateCallbacks_);
}

void DataSource::dataSetDestroyed() {
    rowsAboutToChange({});
    // Cleared between the two calls, so callbacks that ask for dataSet() afterwards get null.
    dataSet_ = nullptr;
    rowsChanged({});
    announceAll();
}

void DataSource::announceAll() {
    stateChanged(dataSet_ ? dataSet_->state() : DataSetState::Inactive);
    dataChanged(-1);
    rowChanged(dataSet_ ? dataSet_->currentRow() : -1);
}

}  // namespace pdx::db
