#pragma once
// The SQL editor's text in two forms. The widget keeps "\n", or the separators U+2029 between its
// paragraphs and U+2028 inside one (Shift+Enter), as its raw text has them; the user's text,
// which the statement lines, the query test and the SQL files work on, breaks its lines with
// CR LF. The handlers convert at the widget and nowhere else. The widget's raw text is the one
// to take: its plain text would also turn every no-break space into a space.
#include <string>
#include <string_view>

namespace pdx::workbench {

// The user's text from the widget's: every "\n", U+2028 and U+2029 becomes CR LF (a CR LF stays
// as it is).
std::string editorTextFromWidget(std::string_view widgetText);
// The widget's text from the user's: every CR LF becomes "\n".
std::string widgetTextFromEditor(std::string_view editorText);

}  // namespace pdx::workbench
