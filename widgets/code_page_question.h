#pragma once
// The question asked before text goes into a code page that holds some of its characters only
// as others (code page 932: 〜 as ～, see text::codePageForms): a value typed into the grid,
// an SQL file saved in Shift-JIS. Nothing is replaced unless the user says yes.
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "engine/text/codepage.h"
#include "widgets/dialogs.h"

class QWidget;

namespace pdx::widgets {

extern const QString kCodePageFormCaption;

// The question, listing each character with the form the code page keeps.
QString codePageFormQuestion(int codePage, const std::vector<text::CodePageForm>& forms);
// Asks it; true when the user agrees to the forms.
bool agreeToCodePageForms(Dialogs& dialogs, QWidget* owner, int codePage, const std::vector<text::CodePageForm>& forms);

// The text to store: `utf8` itself when the code page holds every character of it as it is,
// else, once the user has agreed, `utf8` with the code page's forms; nullopt when the user
// declines.
std::optional<std::string> textForCodePage(Dialogs& dialogs, QWidget* owner, int codePage, const std::string& utf8);

}  // namespace pdx::widgets
