#include "engine/sql/session.h"

#include <algorithm>

#include "engine/error.h"
#include "engine/paradox/journal/super_journal.h"
#include "engine/paradox/rules/validity.h"
#include "engine/paradox/write/writer.h"
#include "engine/sql/engine_messages.h"
#include "engine/text/ascii.h"

namespace pdx::sql {

Session::Session(const EngineContext& context) : context_(context) {}

Session::~Session() = default;

void Session::begin() {
    if (open_) throw SqlError("トランザクションはすでに始まっています。");
    // Whatever a statement left staged is written before: BEGIN starts from the files as they are.
    statementDone();
    open_ = true;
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
        open_ = false;
        throw SqlError(engineMessage(e));
    }
    for (auto& [path, writer] : writers_) writer->committed();
    writers_.clear();
    open_ = false;
}

void Session::rollback() {
    dropAll();
    open_ = false;
    touched_ = false;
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
    } catch (...) {
        dropAll();
        open_ = false;
        throw;
    }
}

bool Session::statementFailed() {
    const bool touched = touched_;
    touched_ = false;
    if (!open_) {
        dropAll();
        return touched;
    }
    if (!touched) return false;
    dropAll();
    open_ = false;
    return true;
}

}  // namespace pdx::sql
