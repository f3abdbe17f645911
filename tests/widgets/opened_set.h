#pragma once
// A data set opened on any result a test makes, as a query opens on the engine's.
#include <memory>

#include "database/data_set.h"

namespace widgettest {

class OpenedSet : public pdx::db::DataSet {
public:
    OpenedSet() : DataSet("ADOQuery1") {}
    void openOn(std::unique_ptr<pdx::sql::Result> rows) { setResult(std::move(rows)); }
};

}  // namespace widgettest
