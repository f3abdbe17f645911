#include "engine/sql/session.h"

#include <algorithm>
#include <utility>

#include "engine/error.h"
#include "engine/paradox/journal/super_journal.h"
#include "engine/paradox/rules/validity.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/engine_messages.h"
#include "engine/text/ascii.h"

namespace pdx::sql {

Session::Session(const EngineContext& context) : context_(context), log_(context) {}

Session::~Session() = default;

void Session::begin() {
    if (open_) throw SqlError("トランザクションはすでに始まっています。");
    // Whatever a statement left staged is written before: BEGIN starts from the files as they are.
    statementDone();
    open_ = true;
    log_.clear();
}

std::vector<std::string> Session::changedTables() const {
    std::vector<std::string> names;
    for (const auto& [path, writer] : writers_)
        if (writer->pending()) names.push_back(path.stem().string());
    return names;
}

namespace {

// The tables (by stem, in upper case) that a referential rule of `db` joins it to.
std::vector<std::string> relatedTables(const std::filesystem::path& db, const TableWriter& w) {
    std::vector<std::string> names;
    const auto files = validityFilesOf(db);
    if (files.empty()) return names;
    const Integrity integrity = readValidity(files[0], w.header()).integrity;
    for (const auto* side : {&integrity.parents, &integrity.children})
        for (const Reference& r : *side)
            names.push_back(text::asciiUpper(std::filesystem::path(r.otherTable).stem().string()));
    return names;
}

}  // namespace

TableWriter& Session::writer(const std::filesystem::path& db, bool* fresh) {
    auto it = writers_.find(db);
    if (fresh) *fresh = it == writers_.end();
    if (it != writers_.end()) return *it->second;
    auto made = std::make_unique<TableWriter>(db, context_);
    if (open_) refuseRelated(db, *made);
    return *writers_.emplace(db, std::move(made)).first->second;
}

// A table's referential checks read the other tables as last committed, which a transaction
// that changes both would not be: a child could be left naming a key the same commit takes
// away. So a transaction changes at most one table of a rule.
void Session::refuseRelated(const std::filesystem::path& db, const TableWriter& w) const {
    const std::string name = text::asciiUpper(db.stem().string());
    const auto related = relatedTables(db, w);
    for (const auto& [path, other] : writers_) {
        const std::string otherName = text::asciiUpper(path.stem().string());
        const auto back = relatedTables(path, *other);
        const bool joined = std::find(related.begin(), related.end(), otherName) != related.end() ||
                            std::find(back.begin(), back.end(), name) != back.end();
        if (joined)
            throw SqlError(
                "テーブル「" + db.stem().string() + "」と「" + path.stem().string() +
                "」は参照整合性の規則で結ばれているため、1 つのトランザクションで両方を変更することはできません。"
                "COMMIT してから変更してください。");
    }
}

void Session::discard(const std::filesystem::path& db) {
    auto it = writers_.find(db);
    if (it != writers_.end() && !it->second->pending()) writers_.erase(it);
}

TableWriter* Session::reading(const std::filesystem::path& db) const {
    if (!open_) return nullptr;
    auto it = writers_.find(db);
    return it == writers_.end() ? nullptr : it->second.get();
}

void Session::dropAll() {
    for (auto& [path, writer] : writers_) {
        try {
            writer->rollback();
        } catch (const std::exception&) {
            // The writer goes anyway; what its files need, the next opener does.
        }
    }
    writers_.clear();
}

// Every table of the changes in one commit.
void Session::commit() {
    touched_ = false;
    std::vector<Transaction*> txs;
    try {
        for (auto& [path, writer] : writers_)
            if (Transaction* tx = writer->prepareCommit()) txs.push_back(tx);
        commitTogether(txs, context_);
    } catch (const std::exception& e) {
        dropAll();
        end();
        throw SqlError(engineMessage(e));
    }
    for (auto& [path, writer] : writers_) writer->committed();
    writers_.clear();
    end();
}

void Session::rollback() {
    dropAll();
    end();
    touched_ = false;
}

void Session::end() {
    open_ = false;
    begunBySavepoint_ = false;
    savepoints_.clear();
    log_.clear();
}

std::vector<Session::Savepoint>::iterator Session::findSavepoint(const std::string& name) {
    for (auto it = savepoints_.end(); it != savepoints_.begin();)
        if (text::equalIgnoreCase((--it)->name, name)) return it;
    throw SqlError("セーブポイント「" + name + "」はありません。");
}

void Session::savepoint(const std::string& name) {
    if (!open_) {
        begin();
        begunBySavepoint_ = true;
    }
    savepoints_.push_back({name, log_.size()});
}

bool Session::release(const std::string& name) {
    savepoints_.erase(findSavepoint(name), savepoints_.end());
    if (!savepoints_.empty() || !begunBySavepoint_) return false;
    commit();
    return true;
}

void Session::rollbackTo(const std::string& name) {
    auto it = findSavepoint(name);
    const uint64_t changes = it->changes;
    savepoints_.erase(it + 1, savepoints_.end());
    restore(changes);
}

// Every writer back to the last commit, then the logged changes up to `changes` once more.
// The RESERVED locks have kept every changed table as it was, so they give the same state.
void Session::restore(uint64_t changes) {
    try {
        for (auto& [path, writer] : writers_) writer->rollback();
        log_.replay(changes, [&](const LoggedChange& c) {
            if (c.kind == LoggedChange::Kind::StatementEnd) {
                for (auto& [path, writer] : writers_) writer->finishStaged();
                return;
            }
            TableWriter& w = writer(c.table);
            if (c.kind == LoggedChange::Kind::Insert)
                w.stageInsert(c.values);
            else if (c.kind == LoggedChange::Kind::Update)
                w.stageUpdate(c.index, c.values, c.keep);
            else
                w.stageDelete(c.index);
        });
    } catch (const std::exception& e) {
        dropAll();
        end();
        undone_ = Undone::Transaction;
        throw SqlError("トランザクションの変更を途中まで戻せませんでした: " + engineMessage(e) +
                       " トランザクションは取り消され、どのテーブルも BEGIN の前のままです。");
    }
    // A table changed only after that point is let go for other writers.
    std::erase_if(writers_, [](const auto& entry) { return !entry.second->pending(); });
}

void Session::changing(const std::filesystem::path&) {
    if (!touched_) statementStart_ = log_.size();
    touched_ = true;
}

void Session::stageInsert(const std::filesystem::path& db, std::vector<Value> values) {
    if (open_) log_.add(LoggedChange::Kind::Insert, db, 0, values);
    writers_.at(db)->stageInsert(std::move(values));
}

void Session::stageUpdate(const std::filesystem::path& db, int64_t index, const std::vector<Value>& values,
                          const std::vector<bool>& keep) {
    if (open_) log_.add(LoggedChange::Kind::Update, db, index, values, keep);
    writers_.at(db)->stageUpdate(index, values, keep);
}

void Session::stageDelete(const std::filesystem::path& db, int64_t index) {
    if (open_) log_.add(LoggedChange::Kind::Delete, db, index);
    writers_.at(db)->stageDelete(index);
}

Session::Undone Session::takeUndone() {
    return std::exchange(undone_, Undone::Nothing);
}

// The failing statement's changes go, and the transaction is as it was before it.
void Session::undoStatement() {
    restore(statementStart_);
    undone_ = std::max(undone_, Undone::Statement);
}

void Session::statementDone() {
    const bool touched = touched_;
    touched_ = false;
    if (!open_) {
        if (!writers_.empty()) {
            // Outside a transaction the statement's tables are its own: written now, or dropped.
            open_ = true;
            try {
                commit();
            } catch (...) {
                open_ = false;
                throw;
            }
        }
        return;
    }
    if (!touched) return;
    try {
        for (auto& [path, writer] : writers_) writer->finishStaged();
        log_.add(LoggedChange::Kind::StatementEnd);
    } catch (...) {
        // The statement fails: what SQLite then tells statementFailed() finds nothing to undo.
        try {
            undoStatement();
        } catch (const std::exception&) {
            // The transaction is gone, which takeUndone() tells.
        }
        throw;
    }
}

void Session::statementFailed() {
    const bool touched = touched_;
    touched_ = false;
    if (!open_) {
        dropAll();
        return;
    }
    if (!touched) return;
    try {
        undoStatement();
    } catch (const std::exception&) {
        // As above: the transaction is gone.
    }
}

}  // namespace pdx::sql
