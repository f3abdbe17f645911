#pragma once
// The SQL workbench: the work behind the SQL tab and the SQL menu, in plain C++ so that it can
// be tested without a window.
//
//   editor_text.h        the editor's text as the widget holds it and as the user's lines
//   statement.h          running the editor's statement as a query or a command
//   sql_file.h           SQL files in their encodings, and the encoding the editor remembers
//   file_dialog_setup.h  the open and save dialogs' settings and the folder they move
#include "workbench/editor_text.h"
#include "workbench/file_dialog_setup.h"
#include "workbench/sql_file.h"
#include "workbench/statement.h"
