/*
 * Asks the user before characters are replaced to fit a code page. textForCodePage gets the list
 * of affected characters, returns the text at once if it is empty, and otherwise converts only
 * after the question built from that list is confirmed.
 */
#include "code_page_question.h"

#include <QList>
#include <QStringList>

namespace pdx::widgets {

const QString kCodePageFormCaption = QStringLiteral("確認");

namespace {

QString codePoints(const std::string& utf8) {
    QStringList points;
    // UTF-32 gives one number for a character that UTF-16 holds as two surrogates. Four digits are
    // the minimum, as in U+301C.
    for (char32_t c : QString::fromStdString(utf8).toUcs4())
        points << QStringLiteral("U+") + QStringLiteral("%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    return points.join(QLatin1Char(' '));
}

}  // namespace

QString codePageFormQuestion(int codePage, const std::vector<text::CodePageForm>& forms) {
    QString text =
        QStringLiteral("次の文字はコードページ %1 にそのままでは保存できず、右の文字になります。\n").arg(codePage);
    for (const text::CodePageForm& f : forms)
        text += QStringLiteral("\n「%1」(%2) →「%3」(%4)")
                    .arg(QString::fromStdString(f.character), codePoints(f.character), QString::fromStdString(f.form),
                         codePoints(f.form));
    return text + QStringLiteral("\n\n右の文字に置き換えて保存しますか？");
}

bool agreeToCodePageForms(Dialogs& dialogs, QWidget* owner, int codePage,
                          const std::vector<text::CodePageForm>& forms) {
    return dialogs.confirm(owner, kCodePageFormCaption, codePageFormQuestion(codePage, forms));
}

std::optional<std::string> textForCodePage(Dialogs& dialogs, QWidget* owner, int codePage, const std::string& utf8) {
    const std::vector<text::CodePageForm> forms = text::codePageForms(codePage, utf8);
    if (forms.empty()) return utf8;
    // nullopt stands for a refusal, so the caller can tell it from an empty text.
    if (!agreeToCodePageForms(dialogs, owner, codePage, forms)) return std::nullopt;
    return text::withCodePageForms(codePage, utf8);
}

}  // namespace pdx::widgets
