/*
 * Converts line breaks between the widget's form and CR LF in one pass over the UTF-8 bytes; other
 * bytes, a lone CR included, pass through unchanged.
 */
#include "editor_text.h"

namespace pdx::workbench {

namespace {

// U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR in UTF-8.
bool separatorAt(std::string_view s, size_t i) {
    return s.substr(i, 2) == "\xE2\x80" && i + 2 < s.size() && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9');
}

}  // namespace

std::string editorTextFromWidget(std::string_view widgetText) {
    std::string text;
    text.reserve(widgetText.size() + widgetText.size() / 16);
    for (size_t i = 0; i < widgetText.size(); ++i) {
        if (separatorAt(widgetText, i)) {
            text += "\r\n";
            // A separator is three bytes; the loop's own ++i steps over the third.
            i += 2;
            continue;
        }
        // Looks back in the input, so "a\nb" gains a CR while "a\r\nb" does not get a second one.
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
        const bool crlf = editorText[i] == '\r' && i + 1 < editorText.size() && editorText[i + 1] == '\n';
        // Drops only the CR; the next turn copies the LF.
        if (!crlf) text += editorText[i];
    }
    return text;
}

}  // namespace pdx::workbench
