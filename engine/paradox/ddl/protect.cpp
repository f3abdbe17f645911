#include "engine/paradox/ddl/protect.h"

#include <algorithm>
#include <optional>
#include <string>

#include "engine/error.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/crypt.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/read_only.h"
#include "engine/text/codepage.h"

namespace pdx {
namespace fs = std::filesystem;

namespace {

// A table's files are rewritten a piece at a time: the transaction keeps what it is given
// within its memory budget and spills the rest.
constexpr size_t kPiece = 64 * crypt::kChunk;

enum class Direction { Scramble, Unscramble };

// Every whole chunk of `file` from `s.start()` on; a tail shorter than a chunk was never
// scrambled (the files' blocks are whole chunks) and stays as it is.
void transformFile(Transaction& tx, int file, const crypt::FileScrambling& s, Direction d) {
    const uint64_t end = s.start() + (tx.size(file) - std::min(tx.size(file), s.start())) / crypt::kChunk * crypt::kChunk;
    std::string piece;
    for (uint64_t at = s.start(); at < end; at += piece.size()) {
        piece = tx.read(file, at, size_t(std::min<uint64_t>(kPiece, end - at)));
        for (size_t i = 0; i < piece.size(); i += crypt::kChunk) {
            auto* chunk = reinterpret_cast<uint8_t*>(piece.data() + i);
            if (d == Direction::Scramble)
                s.scramble(chunk, at + i);
            else
                s.unscramble(chunk, at + i);
        }
        tx.write(file, at, piece);
    }
}

// The header's password fields, where this version of the format keeps them, and its change
// counters moved on so that every reader reads the table again.
std::string headerWithKey(const TableHeader& h, uint32_t key) {
    std::string bytes(h.bytes.begin(), h.bytes.begin() + (h.hasExtension() ? hdr::ExtensionEnd : hdr::FixedEnd));
    auto* b = reinterpret_cast<uint8_t*>(bytes.data());
    if (h.hasExtension()) {
        // Plain 4.x+ tables carry the mark too (every sample does); only the value goes.
        putLe32(b + hdr::Encryption1, hdr::ExtendedEncryptionMark);
        putLe32(b + hdr::Encryption2, key);
    } else {
        putLe32(b + hdr::Encryption1, key);
    }
    b[hdr::ChangeCount1] = uint8_t(std::max(2, (b[hdr::ChangeCount1] + 1) & 0xFF));
    b[hdr::ChangeCount2] = uint8_t(b[hdr::ChangeCount2] + 1);
    return bytes;
}

uint32_t checksumOf(const Table& table, std::string_view password) {
    const std::string name = table.path().filename().string();
    if (password.empty()) throw Error(name + ": パスワードが空です");
    std::string bytes;
    try {
        bytes = table.codec().fromUtf8(password);
    } catch (const ValueError&) {
        // The codec's message would name the character: nothing of a password is shown.
        throw Error(name + ": パスワードにテーブルの文字コード（コードページ " +
                         std::to_string(table.codec().codePage()) + "）で書けない文字があります");
    }
    if (bytes.size() > crypt::kMaxPassword)
        throw Error(name + ": パスワードが長すぎます（" + std::to_string(bytes.size()) + " バイト、" +
                         std::to_string(crypt::kMaxPassword) + " バイトまで）");
    return crypt::passwordChecksum(bytes);
}

// The header gets `newKey`, the .DB's blocks and the .MB go from being keyed by `oldKey` to
// `newKey` (0: plain), in one commit under the table's lock.
void rekey(const fs::path& db, const Table& table, TableLock& lock, uint32_t oldKey, uint32_t newKey,
           const EngineContext& context) {
    const TableHeader& h = table.header();
    const uint32_t key = newKey ? newKey : oldKey;
    const Direction d = newKey ? Direction::Scramble : Direction::Unscramble;
    Transaction tx(db, context);
    tx.useLock(&lock);
    const int dbFile = tx.addFile(db);
    transformFile(tx, dbFile, crypt::FileScrambling::forTable(key, h.headerSize, uint32_t(h.blockSize())), d);
    tx.write(dbFile, 0, headerWithKey(h, newKey));
    if (auto mb = findCompanion(db, ".MB")) {
        const int mbFile = tx.addFile(*mb);
        transformFile(tx, mbFile, crypt::FileScrambling::forBlobFile(key), d);
    }
    tx.commit();
}

// Opens the table for a change of its password: no other writer until the change is in.
struct LockedTable {
    LockedTable(const fs::path& db, const EngineContext& context) : lock(db, context) {
        lock.lockReserved();
        table.emplace(db, context);
        if (auto why = readOnlyReason(db, table->header()); !why.empty()) throw ReadOnlyError(why);
    }
    TableLock lock;
    std::optional<Table> table;
};

}  // namespace

void protectTable(const fs::path& db, std::string_view password, const EngineContext& context) {
    LockedTable t(db, context);
    if (t.table->header().encrypted)
        throw Error(db.filename().string() + " は既にパスワードで保護されています");
    rekey(db, *t.table, t.lock, 0, checksumOf(*t.table, password), context);
}

void unprotectTable(const fs::path& db, std::string_view password, const EngineContext& context) {
    LockedTable t(db, context);
    const TableHeader& h = t.table->header();
    if (!h.encrypted) throw Error(db.filename().string() + " はパスワードで保護されていません");
    if (checksumOf(*t.table, password) != h.encryptionKey)
        throw Error(db.filename().string() + ": パスワードが違います。テーブルは変えていません");
    rekey(db, *t.table, t.lock, h.encryptionKey, 0, context);
}

bool isProtected(const fs::path& db, const EngineContext& context) {
    return readTableHeader(File(db, File::Mode::Read, context)).encrypted;
}

}  // namespace pdx
