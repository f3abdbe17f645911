#pragma once
// The database access interface the window uses: the connection (ADOConnection1), the query
// (ADOQuery1) with its data set, and the data source (DataSource1) the grid and the navigator
// watch. Failures are pdx::Error, whose message() is the text to show: DbError for this
// layer's own, the engine's errors as the engine raised them.
#include "database/connection_string.h"
#include "database/data_set.h"
#include "database/data_source.h"
#include "database/db_connection.h"
#include "database/db_error.h"
#include "database/db_query.h"
#include "database/field_text.h"
#include "database/folder_open.h"
#include "database/sql_parameters.h"
#include "database/table_view.h"
