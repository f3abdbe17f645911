#pragma once
// What an operating-system error means, in the words a user reads. The C library's own texts
// are English under the C locale this program runs in, so the common ones are written here;
// any other keeps its symbolic name and number, which a user can look up.
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace pdx {

inline std::string systemMessage(int error) {
    switch (error) {
        case ENOENT:
            return "ファイルまたはフォルダがありません";
        case EACCES:
            return "アクセスが許可されていません";
        case EPERM:
            return "操作が許可されていません";
        case EROFS:
            return "読み取り専用のファイルシステムです";
        case ENOSPC:
            return "ディスクに空きがありません";
        case EDQUOT:
            return "ディスクの使用量の上限を超えています";
        case EEXIST:
            return "同じ名前のファイルが既にあります";
        case ENOTDIR:
            return "フォルダではありません";
        case EISDIR:
            return "フォルダです";
        case ENOTEMPTY:
            return "フォルダが空ではありません";
        case EIO:
            return "入出力エラーが起きました";
        case EBUSY:
            return "使用中です";
        case EAGAIN:
            return "一時的に使えません";
        case EINTR:
            return "処理が中断されました";
        case EMFILE:
        case ENFILE:
            return "開いているファイルが多すぎます";
        case ENAMETOOLONG:
            return "ファイル名が長すぎます";
        case ELOOP:
            return "シンボリックリンクがたどりきれません（循環か、深すぎます）";
        case EFBIG:
            return "ファイルが大きすぎます";
        case ENOMEM:
            return "メモリが足りません";
        case EINVAL:
            return "引数が正しくありません";
        case ENOLCK:
            return "ロックを確保できません";
        case EXDEV:
            return "別のファイルシステムへは移動できません";
        case ESTALE:
            return "ネットワーク上のファイルが無効になりました";
        case ETXTBSY:
            return "ファイルが使用中です";
        case ENXIO:
        case ENODEV:
            return "装置がありません";
        case EBADF:
            return "ファイルが開かれていません";
        case EOVERFLOW:
            return "値が大きすぎます";
        case ENOTSUP:
            return "この操作には対応していません";
        default:
            break;
    }
    const char* name = strerrorname_np(error);
    return std::string("システムのエラーです（") + (name ? name : "errno") + ", " + std::to_string(error) + "）";
}

// A std::filesystem error code as above; codes of other categories keep their own text.
inline std::string systemMessage(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return systemMessage(ec.value());
    return ec.message();
}

}  // namespace pdx
