/*
 * Both conversions make one pass and look one character aside in the input, so a line break that
 * is a CR LF pair is told from a lone CR or LF.
 */
#include "editor_text.h"

namespace pdx::workbench {

std::string editorTextFromWidget(std::string_view widgetText) {
    std::string text;
    text.reserve(widgetText.size() + widgetText.size() / 16);
    for (size_t i = 0; i < widgetText.size(); ++i) {
        const bool afterCr = i > 0 && widgetText[i - 1] == '\r';
        if (widgetText[i] == '\n' && !afterCr) text += '\r';
        text += widgetText[i];
    }
    return text;
}

std::string widgetTextFromEditor(std::string_view editorText) {
    std::string text;
    text.reserve(editorText.size());
    for (size_t i = 0; i < editorText.size(); ++i) {
        // Just the CR of a pair is dropped; a CR at the very end stays.
        const bool crlf = editorText[i] == '\r' && i + 1 < editorText.size() && editorText[i + 1] == '\n';
        if (!crlf) text += editorText[i];
    }
    return text;
}

}  // namespace pdx::workbench
