// Checking a table's .VAL: the records against its validity checks, and referential
// integrity against the other tables of its rules.
#include "engine/paradox/check/checker.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "engine/error.h"
#include "engine/paradox/format/blob_file.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/catalog.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/format/crypt.h"
#include "engine/paradox/format/file.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/rules/validity.h"
#include "engine/paradox/table/collation.h"
#include "engine/paradox/table/primary_index.h"
#include "engine/paradox/table/secondary_index.h"
#include "engine/paradox/table/table.h"
#include "engine/text/ascii.h"
#include "engine/text/codepage.h"

namespace pdx::checking {

void Checker::prepareRules(const std::optional<Collation>& collation) {
    const auto val = findCompanion(db_, ".VAL");
    if (!val) return;
    const std::string file = val->filename().string();
    ValidityRules rules;
    try {
        rules = readValidity(*val, h_);
    } catch (const Error& e) {
        problem(std::string("入力規則のファイルを読めません: ") + e.what());
        return;
    }
    rules.integrity = {};  // checkIntegrity follows it, on both sides of each rule
    std::vector<FieldRule> checked;
    for (auto r : rules.fields) {
        const Field& f = h_.schema.fields[size_t(r.field)];
        const std::string where = name_ + ": " + file + " のフィールド「" + codec_->toUtf8Lossy(f.name) + "」の";
        if (!r.picture.empty() && !hasTypedPicture(f.type)) {
            notes.push_back(where + "書式の規則は検査していません（" + fieldTypeName(f.type) + " のフィールド）");
            r.picture.clear();
        }
        if (!r.picture.empty()) {
            try {
                fitsPicture(U"", toCodePoints(codec_->toUtf8(r.picture)));
            } catch (const Error& e) {
                notes.push_back(where + "書式の規則は検査していません: " + e.what());
                r.picture.clear();
            }
        }
        if (!r.lookupTable.empty() && !lookupTablePath(db_, r.lookupTable)) {
            notes.push_back(where + "参照表の規則は検査していません: 参照表「" + r.lookupTable +
                            "」がフォルダにありません");
            r.lookupTable.clear();
        }
        checked.push_back(std::move(r));
    }
    rules.fields = std::move(checked);
    collation_ = std::make_unique<Collation>(collation.value_or(Collation::bytes()));
    rules_ =
        std::make_unique<ValidityCheck>(std::move(rules), db_, h_.schema, offsets_, *codec_, *collation_, context_);
}

void Checker::checkRules(int64_t record, const std::string& raw) {
    if (!rules_) return;
    std::vector<RuleBreach> broken;
    try {
        broken = rules_->breaches(raw);
    } catch (const Error& e) {
        problem(std::string("入力規則を検査できません: ") + e.what());
        rules_.reset();
        return;
    }
    const std::string file = rules_->rules().file.filename().string();
    for (const auto& b : broken) {
        const Field& f = h_.schema.fields[size_t(b.field)];
        const std::string kind = "フィールド「" + codec_->toUtf8Lossy(f.name) + "」の" + b.rule + "の規則";
        if (b.undecided) {
            if (++undecidedCounts_[kind] == 1)
                notes.push_back(name_ + ": " + fieldWhere(record, f) + ": " + b.why + "（" + file +
                                "）。この規則は検査していません");
            continue;
        }
        if (++breachCounts_[kind] <= kLinesPerKind)
            breaches.push_back(name_ + ": " + fieldWhere(record, f) + ": " + b.why + "（" + file +
                               " の規則に合わないレコードです。ファイルの損傷ではありません）");
    }
}

void Checker::checkIntegrity() {
    const auto val = findCompanion(db_, ".VAL");
    if (!val) return;
    const Table table(db_, Table::Options{codePage_}, context_);
    ValidityRules rules;
    try {
        rules = readValidity(*val, table.header());
        if (rules.integrity.empty()) return;
        if (auto why = unenforceableIntegrity(rules.integrity, table.header(), db_, val->filename().string(), context_);
            !why.empty()) {
            notes.push_back(name_ + ": 参照整合性は検査していません: " + why);
            return;
        }
    } catch (const Error& e) {
        notes.push_back(name_ + ": 入力規則を読めないため、参照整合性は検査していません: " + e.what());
        return;
    }
    const IntegrityCheck check(rules.integrity, db_, table.schema(), table.offsets(), table.codec(),
                               val->filename().string(), table.context());
    const std::string file = val->filename().string();
    check.findOrphans(table, [&](const std::string& what) {
        if (++breachCounts_["参照整合性の規則"] <= kLinesPerKind)
            breaches.push_back(name_ + ": " + what + "（" + file +
                               " の規則に合わないデータです。ファイルの損傷ではありません）");
    });
}

}  // namespace pdx::checking
