// Commits over several tables: the super-journal written, read and settled, and the commit that
// takes every table's EXCLUSIVE lock in order of name and writes them all or none.
#include "engine/paradox/journal/super_journal.h"

#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <random>

#include "engine/error.h"
#include "engine/paradox/journal/journal_format.h"
#include "engine/paradox/journal/lock.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/text/ascii.h"

namespace pdx {
namespace {

using journal::checksumOf;
using journal::JournalReader;
using journal::kSuperJournalMagic;
using journal::kSuperMagic;
using journal::put64;
using journal::removeFile;

constexpr const char* kPrefix = ".pdx-super-";
constexpr size_t kMaxName = 64;
constexpr uint64_t kMaxTables = 4096;  // more than a folder's commit ever holds

// Spells 64 random bits as 16 lowercase hex digits, lowest four bits first. With the 11 characters
// of the prefix the name has 27, within kMaxName, and has the form isSuperJournalName accepts.
std::string newSuperJournalName() {
    std::random_device device;
    std::mt19937_64 random((uint64_t(device()) << 32) ^ device() ^ uint64_t(::getpid()));
    static const char* hex = "0123456789abcdef";
    std::string name = kPrefix;
    for (uint64_t v = random(), i = 0; i < 16; ++i, v >>= 4) name += hex[v & 15];
    return name;
}

// Layout: the magic, the number of tables, a length and the bytes for each name, then a checksum
// of all that precedes it. File and folder are synced before returning, because the caller writes
// the tables in place next and playing back depends on finding this file.
std::unique_ptr<File> writeSuperJournal(const std::filesystem::path& path, const std::vector<std::string>& tables,
                                        const EngineContext& context) {
    std::string body(kSuperJournalMagic, sizeof kSuperJournalMagic);
    put64(body, tables.size());
    for (const auto& name : tables) {
        put64(body, name.size());
        body += name;
    }
    // Must give the same value as checksumOf over the same bytes, or readSuperJournal takes the
    // file for an incomplete one. The multiplication wraps at 64 bits.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : body) hash = (hash ^ c) * 1099511628211ull;
    put64(body, hash);
    auto file = std::make_unique<File>(path, File::Mode::Create, context);
    file->write(0, body.data(), body.size());
    file->sync();
    syncFolder(path.parent_path(), context);
    return file;
}

[[noreturn]] void refuseSuperJournal(const std::filesystem::path& super, const std::string& why) {
    throw FormatError(super.string() + ": スーパージャーナル" + why + "。元に戻さず、調べられるよう残してあります");
}

// Accepts "orders.db" but not "../orders.db" or "sub/orders.db", so a listed name cannot lead out
// of the folder. A NUL is refused because system calls would end the name there.
bool plainTableName(const std::string& name) {
    const std::filesystem::path p(name);
    return !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos &&
           p.filename() == p && text::equalIgnoreCase(p.extension().string(), ".DB");
}

// The tables of one commit stand in order of their names, compared as the folder does.
bool byName(const Transaction* a, const Transaction* b) {
    // Upper case on both sides makes "b.db" sort after "A.DB" whatever the spelling, so different
    // programs arrive at the same order.
    return text::asciiUpper(a->table().filename().string()) < text::asciiUpper(b->table().filename().string());
}

}  // namespace

bool isSuperJournalName(const std::string& fileName) {
    if (fileName.rfind(kPrefix, 0) != 0 || fileName.size() > kMaxName || fileName.size() == std::strlen(kPrefix))
        return false;
    // With hex digits alone after the prefix there can be no slash, so joining the name to a
    // folder stays inside that folder.
    return std::all_of(fileName.begin() + long(std::strlen(kPrefix)), fileName.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Returns the name as the journal holds it, without checking its form; test it with
// isSuperJournalName before making a path of it.
std::string superJournalNamedBy(const File& journal) {
    if (journal.size() < sizeof kSuperMagic + 8) return {};
    char magic[sizeof kSuperMagic];
    journal.read(0, sizeof magic, magic);
    if (std::memcmp(magic, kSuperMagic, sizeof magic) != 0) return {};
    JournalReader r{journal, journal.size()};
    r.pos = sizeof kSuperMagic;
    const uint64_t len = r.u64();
    // Checked before the bytes are taken, so a damaged length cannot ask for a huge string.
    if (!r.ok || len > kMaxName) return {};
    return r.take(len);
}

std::optional<std::vector<std::string>> readSuperJournal(const std::filesystem::path& super,
                                                         const std::filesystem::path& table) {
    std::error_code ec;
    // Opening the file would follow the link, possibly out of the folder, so this comes first.
    if (std::filesystem::is_symlink(super, ec)) refuseSuperJournal(super, "がシンボリックリンクです");
    const File file(super);
    const uint64_t size = file.size();
    // The 16 bytes are the table count and the checksum, the least that a complete file has after
    // its magic.
    if (size < sizeof kSuperJournalMagic + 16) return std::nullopt;
    char magic[sizeof kSuperJournalMagic];
    file.read(0, sizeof magic, magic);
    JournalReader tail{file, size};
    tail.pos = size - 8;
    // A wrong magic or checksum counts as an interrupted write and gives nullopt; beyond this
    // point the file is complete, and what is wrong with it throws.
    if (std::memcmp(magic, kSuperJournalMagic, sizeof magic) != 0 || tail.u64() != checksumOf(file, size - 8))
        return std::nullopt;
    // The reader ends before the checksum, so a name with a wrong length cannot run into it.
    JournalReader r{file, size - 8};
    r.pos = sizeof kSuperJournalMagic;
    const uint64_t count = r.u64();
    if (count > kMaxTables) refuseSuperJournal(super, "が壊れています");
    std::vector<std::string> names;
    for (uint64_t i = 0; i < count && r.ok; ++i) {
        const uint64_t len = r.u64();
        if (len > 255) refuseSuperJournal(super, "が壊れています");
        names.push_back(r.take(len));
    }
    // The names must fill the file exactly: bytes left over are refused as well as bytes lacking.
    if (!r.ok || r.pos != size - 8) refuseSuperJournal(super, "が壊れています");
    for (const auto& name : names)
        if (!plainTableName(name))
            refuseSuperJournal(super, "がこのフォルダのテーブルでない「" + name + "」を指しています");
    // Compared byte for byte: a list with "Orders.DB" does not name "orders.db".
    if (std::find(names.begin(), names.end(), table.filename().string()) == names.end())
        refuseSuperJournal(super, "がテーブル " + table.filename().string() + " を指していません");
    return names;
}

bool superJournalNamed(const std::filesystem::path& folder, const std::string& name,
                       const std::filesystem::path& except) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.size() < 8 || file.compare(file.size() - 8, 8, "-journal") != 0) continue;
        if (!except.empty() && entry.path().filename() == except.filename()) continue;
        try {
            if (superJournalNamedBy(File(entry.path())) == name) return true;
        } catch (const std::exception&) {
            // Gone meanwhile, or unreadable: it cannot hold the super-journal back.
        }
    }
    return false;
}

void settleSuperJournal(const std::filesystem::path& folder, const std::string& name, const EngineContext& context) {
    std::error_code ec;
    // While a journal still names it the super-journal has to stay: removing it would make that
    // journal look like one of a committed change, and its table would not be put back.
    if (superJournalNamed(folder, name)) return;
    const auto super = folder / name;
    if (!std::filesystem::exists(super, ec)) return;
    removeFile(super, context);
    syncFolder(folder, context);
}

bool dropCommittedJournal(const std::filesystem::path& table, const EngineContext& context) {
    const auto journal = journalPathFor(table);
    std::error_code ec;
    if (!std::filesystem::exists(journal, ec)) return false;
    const std::string super = superJournalNamedBy(File(journal));
    // The journal of a commit alone gives an empty name, which fails the form check, so it is left
    // for playing back.
    if (!isSuperJournalName(super) || std::filesystem::exists(journal.parent_path() / super, ec)) return false;
    removeFile(journal, context);
    syncFolder(journal.parent_path(), context);
    return true;
}

void commitTogether(const std::vector<Transaction*>& all, const EngineContext& context) {
    std::vector<Transaction*> txs;
    for (Transaction* t : all)
        if (t->pending()) txs.push_back(t);
    if (txs.empty()) return;
    if (txs.size() == 1) return txs[0]->commit();
    // Two commits over the same tables then lock them in the same order, and neither can hold a
    // table the other needs while waiting for one the other holds.
    std::sort(txs.begin(), txs.end(), byName);
    const auto folder = txs[0]->table_.parent_path();
    // Folders are compared as written, so "data" and "./data" count as two.
    for (Transaction* t : txs)
        if (t->table_.parent_path() != folder)
            throw Error(t->table_.string() + ": 1 つの変更で書き込めるのは 1 つのフォルダのテーブルだけです");
    // Under EXCLUSIVE on every table: the journals, the super-journal, the tables in place.
    auto writeAll = [&] {
        std::error_code ec;
        // A journal left by an unfinished change is what its table can be restored from, so it
        // stops the commit instead of being overwritten.
        for (Transaction* t : txs)
            if (std::filesystem::exists(t->journal_, ec) && !dropCommittedJournal(t->table_, context))
                throw IoError(t->journal_.string() + ": 終わっていない変更のジャーナルが残っています");
        const std::string name = newSuperJournalName();
        const auto super = folder / name;
        std::vector<std::string> names;
        for (Transaction* t : txs) names.push_back(t->table_.filename().string());
        size_t journals = 0;
        std::unique_ptr<File> superFile;
        try {
            for (Transaction* t : txs) {
                // Counted before the write, so that the cleanup below also covers a journal that
                // failed halfway.
                ++journals;
                t->writeJournal(name);
            }
            // Until this file exists the journals name a missing super-journal, and an opener
            // drops them as committed. That is harmless here, since no table has been written in
            // place yet.
            superFile = writeSuperJournal(super, names, context);
        } catch (...) {
            // Nothing has been written in place: every table is as it was.
            superFile.reset();
            std::filesystem::remove(super, ec);
            for (size_t i = 0; i < journals; ++i) {
                if (txs[i]->journalFile_) std::filesystem::remove(txs[i]->journal_, ec);
                txs[i]->journalFile_.reset();
            }
            throw;
        }
        superFile.reset();
        try {
            for (Transaction* t : txs) t->applyPages();
            // The commit point.
            removeFile(super, context);
            syncFolder(folder, context);
        } catch (...) {
            // If the state cannot be determined, the change counts as not committed. When
            // applyPages fails on the second of three tables, all three are undone; when only the
            // folder sync fails after the removal, the change stands and nothing is thrown.
            if (std::filesystem::exists(super, ec) || ec) {
                // Each playing back leaves the super-journal to the last.
                for (Transaction* t : txs) t->undoApplied();
                throw;
            }
            // The super-journal is gone: the change has committed.
        }
        // A journal that stays names a super-journal that is gone: the next opener removes it.
        for (Transaction* t : txs) {
            // The change has committed, so a journal that cannot be removed must not be reported
            // as a failed commit.
            try {
                t->removeJournal();
            } catch (const std::exception&) {
                t->journalFile_.reset();
            }
        }
        for (Transaction* t : txs) t->finish();
    };
    std::vector<std::unique_ptr<TableLock>> own(txs.size());
    std::vector<TableLock*> locked;
    // Lowers just the locks that were raised: if the third of three tables is busy, the first two
    // are in the list.
    auto unlock = [&] {
        for (TableLock* l : locked) l->unlockExclusive();
    };
    try {
        for (size_t i = 0; i < txs.size(); ++i) {
            TableLock* lock = txs[i]->lockForCommit(own[i]);
            if (!lock)
                throw Error(txs[i]->table_.string() + ": 作成中のテーブルはほかのテーブルと一緒に書き込めません");
            lock->lockExclusive();
            locked.push_back(lock);
        }
        // Runs with every table locked and before the first journal, so a hook that throws ends
        // the commit with nothing written.
        for (Transaction* t : txs)
            if (t->beforeWriting_) t->beforeWriting_();
        writeAll();
    } catch (...) {
        unlock();
        throw;
    }
    unlock();
}

}  // namespace pdx
