#pragma once
// The SQL editor's text in two forms. The widget keeps "\n" between its lines; the user's text,
// which the statement lines, the query test and the SQL files work on, breaks its lines with
// CR LF. The handlers convert at the widget and nowhere else.
#include <string>
#include <string_view>

namespace pdx::workbench {

// The user's text from the widget's: every "\n" becomes CR LF (a CR LF stays as it is).
std::string editorTextFromWidget(std::string_view widgetText);
// The widget's text from the user's: every CR LF becomes "\n".
std::string widgetTextFromEditor(std::string_view editorText);

}  // namespace pdx::workbench
