/*
 * Sets up a grid and a navigator that share one query through one data source, with scripted
 * answers to dialogs and a separate list of error messages for each widget. A test calls open to
 * show a table, acts through select, type and key, and looks at the model. What was posted is
 * checked apart from the widgets by expectOnDisk, which reads the table files again.
 */
#pragma once
// A grid and a navigator on the query of a small folder (see tests/database/folder_fixture.h),
// with scripted dialogs, and ways to read back what reached the files.
#include <gtest/gtest.h>

#include <QStringList>
#include <QTest>

#include "database/data_source.h"
#include "database/db_query.h"
#include "database/field_text.h"
#include "database/folder_fixture.h"
#include "database/table_view.h"
#include "engine/sql/connection.h"
#include "scripted_dialogs.h"
#include "support/writer_support.h"
#include "widgets/db_grid.h"
#include "widgets/db_navigator.h"
#include "widgets/grid_model.h"

// GoogleTest finds this by argument-dependent lookup, so it stays in QString's own global
// namespace. The quotes make an empty string visible in a failure message.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace widgettest {

using Names = std::vector<std::string>;

class GridFixture : public ::testing::Test {
protected:
    GridFixture() {
        query.setConnectionString(folder.connectionString() + ";Provider=Microsoft.Jet.OLEDB.4.0");
        source.setDataSet(&query);
        grid.setDataSource(&source);
        grid.setDialogs(&dialogs);
        grid.setErrorHandler([this](const QString& m) { gridErrors << m; });
        navigator.setDataSource(&source);
        navigator.setDialogs(&dialogs);
        navigator.setErrorHandler([this](const QString& m) { navigatorErrors << m; });
        grid.resize(520, 300);
        grid.show();
    }

    void open(const std::string& table) { pdx::db::showTable(query, table); }
    pdx::widgets::GridModel& model() const { return *grid.gridModel(); }
    QString shown(int row, int column) const { return model().data(model().index(row, column)).toString(); }
    QStringList column(int c) const {
        QStringList out;
        for (int r = 0; r < model().rowCount(); ++r) out << shown(r, c);
        return out;
    }
    QString indicator(int row) const { return model().headerData(row, Qt::Vertical).toString(); }
    // Moving to another row posts the one being edited; if that post fails, the current row stays
    // where it was.
    void select(int row, int column = 1) { grid.setCurrentIndex(model().index(row, column)); }
    // Drops setData's result, so a refusal shows in gridErrors or the query's state.
    void type(int row, int column, const QString& text) { model().setData(model().index(row, column), text); }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(&grid, k, mods); }

    // A table's records read three ways: our reader, a connection opened afresh, and pxlib.
    Names fresh(const std::string& table, int column) const {
        pdx::sql::Connection connection(folder.path());
        auto rows = connection.run("select * from " + table).rows;
        Names out;
        for (int64_t r = 0; r < rows->rowCount(); ++r) out.push_back(pdx::db::displayText(rows->value(r, column)));
        return out;
    }
    void expectOnDisk(const std::string& table, int column, const Names& expected) const {
        SCOPED_TRACE(table);
        EXPECT_EQ(fresh(table, column), expected);
        pdxtest::expectPxlibAgrees(folder.table(table));
        EXPECT_EQ(pdxtest::checkProblems(folder.table(table)), Names{});
    }

    // Members are destroyed in reverse order: the widgets go before the source, dialogs and error
    // lists they use, and the folder outlives the query reading it.
    dbtest::SampleFolder folder;
    pdx::db::DbQuery query{"ADOQuery1"};
    pdx::db::DataSource source;
    ScriptedDialogs dialogs;
    QStringList gridErrors, navigatorErrors;
    pdx::widgets::DbGrid grid;
    pdx::widgets::DbNavigator navigator;
};

}  // namespace widgettest
