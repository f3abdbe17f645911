// The read-only policy: whether a table may be changed here, and why not. A table is refused
// before anything is written when a change could not keep every one of its files right (its
// permissions, a protected index, a missing or unreadable .MB, an index or rule this version
// cannot keep, a sort order it cannot follow).
#include "engine/paradox/write/read_only.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "engine/error.h"
#include "engine/paradox/format/blob_file.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/companions.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/format/folder_listing.h"
#include "engine/paradox/rules/validity.h"
#include "engine/paradox/table/collation.h"
#include "engine/paradox/table/secondary_index.h"
#include "engine/paradox/table/table.h"
#include "engine/system_message.h"
#include "engine/text/ascii.h"

namespace pdx {
namespace {

std::vector<std::string> companionsMatching(const std::filesystem::path& db, bool (*match)(const std::string&)) {
    std::vector<std::string> found;
    for (const auto& p : companionFiles(db))
        if (match(p.extension().string())) found.push_back(p.filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// A file of the table that is a symbolic link: writing through it would leave the files of
// one table in two folders (a new .PX or .MB beside the link, the old ones beside the target).
std::string symbolicLink(const std::filesystem::path& db) {
    std::error_code ec;
    if (std::filesystem::is_symlink(db, ec)) return db.filename().string();
    for (const auto& p : companionFiles(db))
        if (std::filesystem::is_symlink(p, ec)) return p.filename().string();
    return {};
}

bool hasBlobFields(const TableHeader& h) {
    for (const auto& f : h.schema.fields)
        if (isBlobType(f.type)) return true;
    return false;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

bool hasAlphaKey(const TableHeader& h) {
    for (int i = 0; i < h.schema.keyFieldCount; ++i)
        if (h.schema.fields[size_t(i)].type == FieldType::Alpha) return true;
    return false;
}

// Why this user may not write `path` (no permission, a read-only file system), or nothing.
std::string notWritable(const std::filesystem::path& path) {
    if (::faccessat(AT_FDCWD, path.empty() ? "." : path.c_str(), W_OK, AT_EACCESS) == 0) return {};
    return systemMessage(errno);
}

// Why this user cannot change the table's files, or nothing. A change needs the .DB, its .PX and
// .MB, and the folder, where the journal is made; finding out first keeps a change from failing
// halfway through opening them.
std::string permissionReason(const std::filesystem::path& db) {
    const std::string name = db.filename().string();
    if (auto why = notWritable(db); !why.empty()) return name + " はこのユーザーには書き込めません（" + why + "）";
    auto companions = companionsMatching(db, [](const std::string& e) {
        return text::equalIgnoreCase(e, ".px") || text::equalIgnoreCase(e, ".mb") || isSecondaryIndexExtension(e);
    });
    for (const auto& file : companions)
        if (auto why = notWritable(db.parent_path() / file); !why.empty())
            return file + " はこのユーザーには書き込めません（" + why + "）";
    if (auto why = notWritable(db.parent_path()); !why.empty())
        return name + " のフォルダはこのユーザーには書き込めません（" + why + "）";
    return {};
}

// Whether an index file declares its own blocks scrambled (as a table does at 0x25, or at 0x5C
// behind the extension's mark). Index files of protected tables are mostly left plain.
bool declaresScrambled(const std::filesystem::path& p) {
    File f(p);
    uint8_t b[4];
    if (!f.contains(hdr::Encryption1, 4)) return false;
    f.read(hdr::Encryption1, 4, b);
    uint32_t v = le32(b);
    if (v == hdr::ExtendedEncryptionMark && f.contains(hdr::Encryption2, 4)) {
        f.read(hdr::Encryption2, 4, b);
        v = le32(b);
    }
    return v != 0;
}

// Why a protected table's indexes cannot be kept, or nothing: an index stored scrambled is
// rewritten by this version only in the plain form, which would not be the form it had.
std::string scrambledIndexReason(const std::filesystem::path& db, const TableHeader& h) {
    if (!h.encrypted) return {};
    const auto indexes = companionsMatching(
        db, [](const std::string& e) { return text::equalIgnoreCase(e, ".px") || isSecondaryIndexExtension(e); });
    for (const auto& name : indexes) {
        try {
            if (!declaresScrambled(db.parent_path() / name)) continue;
        } catch (const Error& e) {
            return name + " を読めません（" + e.what() + "）";
        }
        return db.filename().string() + " のインデックス " + name +
               " は暗号化されており、このバージョンでは暗号化したまま書き直せません";
    }
    return {};
}

// Why the secondary indexes of the table cannot be kept in step with it, or nothing.
std::string secondaryIndexReason(const std::filesystem::path& db, const TableHeader& h) {
    const std::string name = db.filename().string();
    // A change writes every index and its hint file with the table; the journal of a change to
    // more files than a table can have is taken for damaged when it is played back
    // (kMaxTableFilesWritten), so a change interrupted there could not be rolled back.
    if (const size_t n = secondaryIndexFiles(db).size(); n > size_t(kMaxSecondaryIndexes))
        return name + " にはセカンダリインデックスが " + std::to_string(n) + " 個あります。書き換えられるのは " +
               std::to_string(kMaxSecondaryIndexes) + " 個までです";
    try {
        for (const auto& idx : findSecondaryIndexes(db, h))
            if (auto why = unkeptReason(idx, h); !why.empty()) return name + ": " + why;
    } catch (const FormatError& e) {
        // The damage is in an index's own definition (its .X header), which a rebuild needs
        // too: promising one here would send the user to a repair that refuses the same way.
        return name + " のセカンダリインデックスが壊れています（" + e.what() +
               "）。索引の定義を読めないため、pdx rebuild でも作り直せません";
    }
    return {};
}

// Why the table's validity checks cannot be enforced, or nothing.
std::string validityReason(const std::filesystem::path& db, const TableHeader& h, const EngineContext& context) {
    const auto files = validityFilesOf(db);
    if (files.size() > 1)
        return db.filename().string() + " には入力規則のファイルが複数あります（" +
               joined(companionsMatching(db, [](const std::string& e) { return text::equalIgnoreCase(e, ".val"); })) +
               "）";
    if (files.empty()) return {};
    try {
        return unenforceableRule(readValidity(files[0], h), h, db, context);
    } catch (const Error& e) {
        return db.filename().string() + " の入力規則を読めません: " + std::string(e.what());
    }
}

// A .MB that cannot be opened as one would be written over blindly.
std::string blobFileReason(const std::filesystem::path& db, const TableHeader& h) {
    if (!hasBlobFields(h)) return {};
    const auto mb = findCompanion(db, ".MB");
    if (!mb) return {};
    try {
        BlobFile file(*mb, h.encryptionKey);
    } catch (const Error& e) {
        return mb->filename().string() + " を値のファイルとして読めません（" + e.what() + "）";
    }
    return {};
}

}  // namespace

std::string readOnlyReason(const std::filesystem::path& db, const TableHeader& h, const EngineContext& context) {
    const FolderListing::Scope listing(tableFolder(db));  // each check below asks for the companions
    const std::string name = db.filename().string();
    if (auto why = permissionReason(db); !why.empty()) return why;
    if (auto why = scrambledIndexReason(db, h); !why.empty()) return why;
    if (h.bytes.size() > hdr::WriteProtected && h.bytes[hdr::WriteProtected])
        return name + " には書き込み禁止の印が付いています";
    if (auto link = symbolicLink(db); !link.empty())
        return name + ": " + link +
               " はシンボリックリンクです。変更するにはテーブルの実体があるフォルダを開いてください";
    // A new blob file would not hold the blobs the records point at.
    if (hasBlobFields(h) && !findCompanion(db, ".MB"))
        return name + " にはメモ・バイナリのフィールドがありますが、その値のファイル（.MB）がありません";
    if (auto why = blobFileReason(db, h); !why.empty()) return why;
    if (auto why = secondaryIndexReason(db, h); !why.empty()) return why;
    if (auto why = validityReason(db, h, context); !why.empty()) return why;
    // Referential integrity is kept in the .VAL files of the tables it joins (checked above);
    // the header byte that marks it is not trusted alone, as other writers leave garbage there.
    if (h.isKeyed() && hasAlphaKey(h) && !Collation::forHeader(h))
        return name + " の文字のキーは照合順序「" + h.sortOrderName +
               "」で並んでおり、このバージョンではその順序を保てません";
    return {};
}

}  // namespace pdx
