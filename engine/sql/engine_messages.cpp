#include "engine_messages.h"

#include <stdexcept>

#include "engine/error.h"

namespace pdx::sql {

std::string engineMessage(const std::exception& e) {
    const std::string detail = e.what();
    if (dynamic_cast<const SqlError*>(&e)) return detail;
    if (dynamic_cast<const KeyViolation*>(&e)) return "キー違反です: " + detail;
    if (dynamic_cast<const BusyError*>(&e))
        return "テーブルはほかの処理が使用中です。しばらくしてからやり直してください: " + detail;
    if (dynamic_cast<const ReadOnlyError*>(&e)) return "読み取り専用のテーブルです: " + detail;
    if (dynamic_cast<const ValidityError*>(&e)) return "入力規則に違反しています: " + detail;
    if (dynamic_cast<const CollationError*>(&e)) return "キーの並び順を決められません: " + detail;
    if (dynamic_cast<const ValueError*>(&e)) return "値がフィールドに合いません: " + detail;
    if (dynamic_cast<const EncryptedError*>(&e)) return "パスワードで保護されたテーブルです: " + detail;
    if (dynamic_cast<const FormatError*>(&e)) return "テーブルのファイルが壊れています: " + detail;
    if (dynamic_cast<const IoError*>(&e)) return "ファイルを読み書きできません: " + detail;
    if (dynamic_cast<const Error*>(&e)) return detail;
    return "内部エラー: " + detail;
}

}  // namespace pdx::sql
