#include "exporter.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "engine/error.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/table/table.h"

namespace pdxexport {
namespace {

// Records read under one hold of the table's read lock, and told as progress: few enough that
// another program's commit waits a moment only, many enough that the lock costs nothing.
constexpr int64_t kRowsPerLock = 4096;
// Times a table that another program changed while it was copied is copied again from the start.
constexpr int kCopyAttempts = 3;

// The table changed between two runs of rows: the rows copied so far are of another state.
class ChangedWhileCopied : public pdx::Error {
public:
    explicit ChangedWhileCopied(const std::string& table)
        : pdx::Error(table + ": 書き出しの途中でほかの処理に変更されました。もう一度書き出してください") {}
};

std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::vector<pdx::CatalogEntry> pick(const std::filesystem::path& folder, const std::vector<std::string>& names) {
    auto catalog = pdx::listTables(folder);
    if (names.empty()) return catalog;
    std::vector<pdx::CatalogEntry> picked;
    for (const auto& name : names) {
        const auto* entry = pdx::findTable(catalog, name);
        if (!entry) throw pdx::Error(folder.string() + ": \"" + name + "\" という表はありません");
        picked.push_back(*entry);
    }
    return picked;
}

class TableCopy {
public:
    TableCopy(const pdx::Table& table, const TablePlan& plan, Target& target, Summary& summary, const Options& options)
        : table_(table),
          plan_(plan),
          target_(target),
          report_(summary.report),
          options_(options),
          generation_(table.generation()) {}

    void copy(TableResult& result) {
        target_.beginCopy(plan_);
        Row row;
        forEachRow(row, [&] { target_.copyRow(row); });
        target_.finishCopy(report_);
        result.rows = table_.recordCount();
    }

    void bringInStep(TableResult& result) {
        struct Held {
            size_t hash;
            size_t key;  // index into keys
            bool seen;
            bool twice;  // the target has more than one row with this key
        };
        std::unordered_map<std::string, Held> held;
        std::vector<Row> keys;
        size_t k = size_t(plan_.keyCount);
        std::hash<std::string> hash;
        target_.readRows(plan_, [&](const Row& row) {
            keys.emplace_back(row.begin(), row.begin() + std::ptrdiff_t(k));
            auto [it, added] = held.emplace(encodeValues(row, k),
                                            Held{hash(encodeValues(row, row.size())), keys.size() - 1, false, false});
            // Removing a key removes every row that has it; the source's row then goes in again.
            if (!added) it->second.twice = true;
        });
        target_.beginChanges(plan_);
        Row row;
        forEachRow(row, [&] {
            auto it = held.find(encodeValues(row, k));
            if (it == held.end()) {
                target_.insertRow(row);
                ++result.inserted;
                return;
            }
            it->second.seen = true;
            if (!it->second.twice && it->second.hash == hash(encodeValues(row, row.size()))) return;
            target_.removeRow(keys[it->second.key]);
            target_.insertRow(row);
            ++result.changed;
        });
        for (const auto& [key, h] : held) {
            if (h.seen) continue;
            target_.removeRow(keys[h.key]);
            ++result.removed;
        }
        target_.finishChanges(report_);
        result.rows = table_.recordCount();
        result.inStep = true;
    }

private:
    // Every record of one state of the table, the state the plan was made from.
    template <class Each>
    void forEachRow(Row& row, Each each) {
        int64_t total = 0;
        {
            pdx::Table::ReadScope scope(table_);
            checkUnchanged();
            total = table_.recordCount();
        }
        size_t n = plan_.columns.size();
        row.assign(n, std::monostate{});
        tell(0, total);
        for (int64_t r = 0; r < total;) {
            {
                pdx::Table::ReadScope scope(table_);
                checkUnchanged();
                for (const int64_t end = std::min(total, r + kRowsPerLock); r < end; ++r) {
                    std::string_view raw = table_.rawRecord(r);
                    for (size_t i = 0; i < n; ++i) {
                        row[i] = table_.value(raw, int(i));
                        bool lost = false;
                        if (const char* what = target_.fit(plan_.columns[i], row[i], lost))
                            report_.note(plan_.name, plan_.columns[i].name, what, lost, r + 1);
                    }
                    each();
                }
            }
            // Told with the lock let go: whoever listens may be slow, or write the table.
            if (r < total) tell(r, total);
        }
        tell(total, total);
    }

    // The table reads its files again when it finds them changed, which counts a generation.
    void checkUnchanged() const {
        if (table_.generation() != generation_) throw ChangedWhileCopied(table_.path().string());
    }

    void tell(int64_t rows, int64_t total) {
        if (options_.progress) options_.progress(plan_.name, rows, total);
    }

    const pdx::Table& table_;
    const TablePlan& plan_;
    Target& target_;
    Report& report_;
    const Options& options_;
    const uint64_t generation_;
};

}  // namespace

bool Summary::lost() const {
    return report.anyLost() ||
           std::any_of(tables.begin(), tables.end(), [](const TableResult& t) { return !t.error.empty(); });
}

namespace {

// What the tables of the run are called in the target, by their lowered names in the folder:
// a child's foreign key names its parent's table and key columns before the parent is over.
using Parents = std::map<std::string, TablePlan>;

std::string stem(const std::string& file) {
    return lowered(std::filesystem::path(file).stem().string());
}

Parents planParents(const std::vector<pdx::CatalogEntry>& entries, const Target& target, const Options& options) {
    Parents parents;
    for (const auto& entry : entries) {
        try {
            pdx::Table table(entry.path, pdx::Table::Options{options.codePage}, *pdx::orDefault(options.context));
            Report scratch;
            TablePlan plan = planTable(table, scratch);
            target.adapt(plan, scratch);
            plan.foreignKeys.clear();
            parents.emplace(lowered(entry.name), std::move(plan));
        } catch (const std::exception&) {
            // The table's own turn tells why it cannot be read.
        }
    }
    return parents;
}

// Keeps the foreign keys whose parent is in the run with the rule's fields as its key.
void resolveParents(TablePlan& plan, const Parents& parents, Report& report) {
    std::vector<ForeignKey> kept;
    for (auto& fk : plan.foreignKeys) {
        auto it = parents.find(stem(fk.parentFile));
        const TablePlan* parent = it == parents.end() ? nullptr : &it->second;
        bool keyed =
            parent && fk.parentFields.size() == size_t(parent->keyCount) && fk.parentFields.size() == fk.columns.size();
        for (size_t i = 0; keyed && i < fk.parentFields.size(); ++i) keyed = fk.parentFields[i] == int(i);
        if (!parent) {
            report.note(plan.name, "",
                        "参照整合性 " + fk.name + " の親表 " + fk.parentFile +
                            " を書き出さないため、外部キーとして移していません",
                        false);
            continue;
        }
        if (!keyed) {
            report.note(plan.name, "",
                        "参照整合性 " + fk.name + " の項目が親表 " + fk.parentFile +
                            " の主キーと合わないため、外部キーとして移していません",
                        false);
            continue;
        }
        fk.parent = parent->name;
        fk.parentColumns.clear();
        for (int f : fk.parentFields) fk.parentColumns.push_back(parent->columns[size_t(f)].name);
        kept.push_back(fk);
    }
    plan.foreignKeys = std::move(kept);
}

TablePlan exportTable(const pdx::CatalogEntry& entry, Target& target, const Options& options, Summary& summary,
                      const Parents& parents, std::set<std::string>& names, TableResult& result) {
    pdx::Table table(entry.path, pdx::Table::Options{options.codePage}, *pdx::orDefault(options.context));
    TablePlan plan = planTable(table, summary.report);
    target.adapt(plan, summary.report);
    resolveParents(plan, parents, summary.report);
    result.name = plan.name;
    if (!names.insert(lowered(plan.name)).second)
        throw pdx::Error(readableName(entry.path.string()) + ": 同じ名前の表を先に書き出したため書き出しません");
    TableCopy copy(table, plan, target, summary, options);
    auto holding = options.update ? target.holds(plan) : Target::Holding::Nothing;
    if (holding == Target::Holding::Same && plan.keyCount > 0) {
        copy.bringInStep(result);
    } else {
        if (holding == Target::Holding::OtherColumns)
            summary.report.note(plan.name, "", "フィールドが変わったため、表を作り直して全体を写しました", false);
        dropBrokenRules(table, plan, summary.report);
        copy.copy(result);
    }
    return plan;
}

// Links each child that went over to those of its parents that went over too.
void linkParents(std::vector<TablePlan>& done, Target& target, Summary& summary) {
    std::set<std::string> over;
    for (const auto& plan : done) over.insert(plan.name);
    for (auto& plan : done) {
        std::vector<ForeignKey> kept;
        for (const auto& fk : plan.foreignKeys) {
            if (over.count(fk.parent))
                kept.push_back(fk);
            else
                summary.report.note(plan.name, "",
                                    "親表 " + fk.parent + " を書き出せなかったため、参照整合性 " + fk.name +
                                        " の外部キーは確かめていません",
                                    false);
        }
        plan.foreignKeys = std::move(kept);
        if (plan.foreignKeys.empty()) continue;
        try {
            target.linkParents(plan, summary.report);
        } catch (const std::exception& e) {
            target.abort();
            summary.report.note(plan.name, "", std::string("外部キーを付けられませんでした: ") + e.what(), false);
        }
    }
}

}  // namespace

Summary exportFolder(const std::filesystem::path& folder, Target& target, const Options& options) {
    Summary summary;
    std::set<std::string> names;  // target names taken, without regard to case
    const auto entries = pick(folder, options.tables);
    const Parents parents = planParents(entries, target, options);
    std::vector<TablePlan> done;
    for (const auto& entry : entries) {
        TableResult result;
        const Report before = summary.report;
        for (int attempt = 1;; ++attempt) {
            result = TableResult{};
            result.name = readableName(entry.name);
            try {
                TablePlan plan = exportTable(entry, target, options, summary, parents, names, result);
                done.push_back(std::move(plan));
            } catch (const ChangedWhileCopied& e) {
                target.abort();
                if (attempt < kCopyAttempts) {
                    // Again from the start, as if the state copied in part had never been read.
                    summary.report = before;
                    names.erase(lowered(result.name));
                    continue;
                }
                result.error = readableName(e.what());
            } catch (const pdx::Error& e) {
                target.abort();
                result.error = readableName(e.message());  // engine messages name the file, whose name is bytes
            } catch (const std::exception& e) {
                target.abort();  // std::bad_alloc and the libraries' own
                result.error = readableName(e.what());
            }
            break;
        }
        summary.tables.push_back(result);
    }
    linkParents(done, target, summary);
    return summary;
}

}  // namespace pdxexport
