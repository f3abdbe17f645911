// TableWriter's record and blob encoder: values to a record's bytes and back, blobs stored in
// the record or the .MB (through the pending changes) and let go when no record uses them, the
// autoincrement field, the validity checks a record must keep, and the key bytes.
#include <cstring>

#include "engine/paradox/format/blob_file.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/format/crypt.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/rules/validity.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/blob_store.h"
#include "engine/paradox/write/writer.h"
#include "engine/text/codepage.h"

namespace pdx {

Value TableWriter::value(std::string_view raw, int field) const {
    return fieldValue(state_->schema.fields.at(size_t(field)),
                      reinterpret_cast<const uint8_t*>(raw.data()) + state_->offsets[size_t(field)]);
}

Value TableWriter::fieldValue(const Field& f, const uint8_t* p) const {
    if (!isBlobType(f.type)) return decodeField(f, p, *state_->codec);
    BlobLeader leader = decodeBlobLeader(f, p);
    if (leader.isNull()) return std::monostate{};
    std::string bytes;
    if (leader.isInline()) {
        bytes = std::string(leader.inlineBytes.substr(0, leader.length));
    } else {
        if (state_->mb < 0)
            throw FormatError(path_.string() + ": フィールド「" + f.name + "」: 値のファイル（.MB）がありません");
        bytes = storedBlob(f, leader);
    }
    if (f.type == FieldType::Memo) return state_->codec->toUtf8(bytes);
    return Bytes{std::move(bytes)};
}

namespace {

class PendingSource : public ByteSource {
public:
    PendingSource(const Transaction& tx, int file) : tx_(tx), file_(file) {}
    uint64_t size() const override { return tx_.size(file_); }
    void read(uint64_t offset, size_t len, void* out) const override { tx_.read(file_, offset, len, out); }
    std::string name() const override { return tx_.path(file_).string(); }

private:
    const Transaction& tx_;
    int file_;
};

}  // namespace

// Reads a stored blob through the pending changes.
std::string TableWriter::storedBlob(const Field& f, const BlobLeader& leader) const {
    return readBlobValue(PendingSource(*state_->tx, state_->mb), leader, f.name);
}

// The stored bytes of a blob field (empty for NULL).
std::string TableWriter::storedBytes(const Field& f, const uint8_t* p) const {
    BlobLeader leader = decodeBlobLeader(f, p);
    if (leader.isNull()) return {};
    if (leader.isInline()) return std::string(leader.inlineBytes.substr(0, leader.length));
    if (state_->mb < 0) return {};
    return storedBlob(f, leader);
}

std::vector<Value> TableWriter::record(int64_t index) const {
    std::string raw = rawRecord(index);
    std::vector<Value> values;
    for (size_t i = 0; i < state_->schema.fields.size(); ++i) values.push_back(value(raw, int(i)));
    return values;
}

void TableWriter::assignAutoIncrement(std::vector<Value>& values) {
    for (size_t i = 0; i < state_->schema.fields.size(); ++i) {
        if (state_->schema.fields[i].type != FieldType::AutoIncrement) continue;
        if (isNull(values[i])) {
            if (state_->header.autoIncrement >= uint32_t(INT32_MAX))
                throw ValueError(path_.string() + ": フィールド「" + state_->schema.fields[i].name +
                                 "」: 自動採番の番号が残っていません");
            values[i] = int64_t(++state_->header.autoIncrement);
        } else if (const auto* n = std::get_if<int64_t>(&values[i]);
                   n && *n > int64_t(state_->header.autoIncrement) && *n <= INT32_MAX) {
            state_->header.autoIncrement = uint32_t(*n);
        }
    }
}

std::string TableWriter::encodeRecord(const std::vector<Value>& values, const std::string* old,
                                      const std::vector<bool>* keep) {
    if (values.size() != state_->schema.fields.size())
        throw ValueError(path_.string() + ": フィールドは " + std::to_string(state_->schema.fields.size()) +
                         " 個ですが、値が " + std::to_string(values.size()) + " 個あります");
    std::string raw(state_->header.recordSize, '\0');
    auto* out = reinterpret_cast<uint8_t*>(raw.data());
    auto kept = [&](size_t i) { return old && keep && i < keep->size() && (*keep)[i]; };
    // Fixed fields first, so that a refused value stops before the blob file is touched.
    for (size_t i = 0; i < values.size(); ++i) {
        const Field& f = state_->schema.fields[i];
        if (kept(i))
            std::memcpy(out + state_->offsets[i], old->data() + state_->offsets[i], size_t(f.width()));
        else if (!isBlobType(f.type))
            encodeField(f, values[i], out + state_->offsets[i], *state_->codec);
    }
    for (size_t i = 0; i < values.size(); ++i) {
        const Field& f = state_->schema.fields[i];
        if (!isBlobType(f.type) || kept(i)) continue;
        const auto* oldField = old ? reinterpret_cast<const uint8_t*>(old->data()) + state_->offsets[i] : nullptr;
        encodeBlob(f, values[i], oldField, out + state_->offsets[i]);
    }
    return raw;
}

void TableWriter::encodeBlob(const Field& f, const Value& v, const uint8_t* oldField, uint8_t* out) {
    const std::string label = "フィールド「" + f.name + "」(" + fieldTypeName(f.type) + ")";
    auto refuseSize = [&](uint64_t size) {
        if (size > maxBlobBytes())
            throw ValueError(label + ": 値が " + std::to_string(size) + " バイトあり、大きすぎます (最大 " +
                             std::to_string(maxBlobBytes()) + " バイト)");
    };
    // The value's own bytes are stored as they are; only a memo's text is converted first.
    std::string_view given;
    if (const auto* s = std::get_if<std::string>(&v))
        given = *s;
    else if (const auto* b = std::get_if<Bytes>(&v))
        given = b->data;
    else if (!isNull(v))
        throw ValueError(label + ": 値 " + describeValue(v) + " は文字列でもバイト列でもありません");
    refuseSize(given.size());
    std::string converted;
    std::string_view bytes = given;
    if (f.type == FieldType::Memo && !given.empty()) {
        try {
            converted = state_->codec->fromUtf8(given);
        } catch (const ValueError& e) {
            throw ValueError(label + ": " + e.what());
        }
        bytes = converted;
        refuseSize(bytes.size());
    }
    if (bytes.empty()) return;  // NULL: an all-zero leader
    if (oldField && sameBlob(f, oldField, bytes)) {
        // An unchanged value keeps its leader and its place in the blob file.
        std::memcpy(out, oldField, size_t(f.width()));
        return;
    }
    const size_t leader = size_t(f.leaderSize());
    if (bytes.size() <= leader) {
        encodeBlobLeader(f, bytes, 0, 0, uint32_t(bytes.size()), 0, out);
        return;
    }
    BlobStore::Ref ref = blobs().store(bytes);
    encodeBlobLeader(f, bytes.substr(0, leader), ref.offset, ref.index, ref.length, ref.modNumber, out);
}

// Whether a blob field holds `bytes` already; reads the stored value only when the lengths agree.
bool TableWriter::sameBlob(const Field& f, const uint8_t* oldField, std::string_view bytes) const {
    BlobLeader leader = decodeBlobLeader(f, oldField);
    if (leader.isNull() || leader.length != bytes.size()) return false;
    return storedBytes(f, oldField) == bytes;
}

BlobStore& TableWriter::blobs() {
    if (!state_->blobs) {
        if (state_->mb < 0) {
            auto mb = path_;
            addBlobFile(*state_, mb.replace_extension(".MB"), true);
        }
        state_->blobs = std::make_unique<BlobStore>(*state_->tx, state_->mb);
    }
    return *state_->blobs;
}

// A protected table's .MB is scrambled whole, its header block too.
void TableWriter::addBlobFile(State& s, const std::filesystem::path& mb, bool create) {
    s.mb = s.tx->addFile(mb, create);
    if (s.header.encrypted) s.tx->scramble(s.mb, crypt::FileScrambling::forBlobFile(s.header.encryptionKey));
}

// Frees the stored blobs of `raw` that `replacement` (the record's new bytes) no longer uses.
// The record that takes the place of `old`, checked against the table's rules; the blobs of
// `old` it does not keep are let go.
std::string TableWriter::replacement(const std::string& old, const std::vector<Value>& values,
                                     const std::vector<bool>& keep) {
    std::string raw = checked(encodeRecord(values, &old, &keep), &old);
    releaseBlobs(old, &raw);
    return raw;
}

void TableWriter::releaseBlobs(const std::string& raw, const std::string* replacement) {
    for (size_t i = 0; i < state_->schema.fields.size(); ++i) {
        const Field& f = state_->schema.fields[i];
        if (!isBlobType(f.type)) continue;
        const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) + state_->offsets[i];
        if (replacement && std::memcmp(p, replacement->data() + state_->offsets[i], size_t(f.width())) == 0) continue;
        BlobLeader leader = decodeBlobLeader(f, p);
        if (!leader.isNull() && !leader.isInline()) blobs().release(leader);
    }
}

// A record's bytes, once they keep the table's validity checks. A changed record is held to
// them in the fields that change: a value stored before a rule was made stays as it is.
std::string TableWriter::checked(std::string raw, const std::string* old) const {
    if (state_->validity) state_->validity->check(raw, old);
    return raw;
}

std::string TableWriter::keyOf(std::string_view raw) const {
    return std::string(raw.substr(0, size_t(state_->keyWidth)));
}

std::string TableWriter::describeKey(std::string_view raw) const {
    std::string s;
    for (int i = 0; i < state_->schema.keyFieldCount; ++i) {
        if (i) s += ", ";
        s += state_->schema.fields[size_t(i)].name + " = " + describeValue(value(raw, i));
    }
    return s;
}

}  // namespace pdx
