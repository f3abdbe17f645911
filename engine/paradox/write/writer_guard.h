#pragma once
// How a change of TableWriter fails: a change that throws drops every change not yet committed,
// and one that met a .PX out of step with the blocks is made again on the walked chain. For the
// files of the writer only (writer.cpp, writer_commit.cpp).
#include <string>
#include <vector>

#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/primary_index.h"
#include "engine/paradox/write/writer.h"

namespace pdx {

template <class F>
auto TableWriter::guarded(F&& change, bool byRecordIndex) -> decltype(change()) {
    if (abandoned_) throw IoError(path_.string() + ": 前の変更の書き込みに失敗しました。テーブルを開き直してください");
    const bool fresh = !pending();
    // A reader may have numbered the records through the .PX this writer found wrong.
    if (byRecordIndex && indexRejected_ && fresh) refuseIndexNumbering();
    try {
        return change();
    } catch (const IndexOutOfDate& e) {
        // The chain came from an index that does not agree with the blocks: walk it and, when
        // nothing else is pending, make the change again on the walked chain.
        reportIndexOutOfDate(path_, e.what(), context_);
        indexDistrusted_ = true;
        std::vector<IndexLeaf> numbered = state_->pxLeaves;
        const bool lost = discarded_;
        rollback();
        discarded_ = lost;
        if (abandoned_) throw;
        if (!fresh) {
            discarded_ = true;
            throw FormatError(std::string(e.what()) + "。まだ確定していない変更は取り消しました");
        }
        if (byRecordIndex && !numbersAlike(numbered)) refuseIndexNumbering();
    } catch (...) {
        const bool lost = discarded_ || !fresh;
        rollback();
        discarded_ = lost;
        throw;
    }
    try {
        return change();
    } catch (...) {
        const bool lost = discarded_;
        rollback();
        discarded_ = lost;
        throw;
    }
}

}  // namespace pdx
