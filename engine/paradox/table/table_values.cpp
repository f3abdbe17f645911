// A table's values: fields decoded from a record's bytes, and blob values read from the .MB
// (opened once, on first need). The record's place and bytes are table.cpp's.
#include <string>

#include "engine/error.h"
#include "engine/paradox/format/blob_file.h"
#include "engine/paradox/format/codec.h"
#include "engine/paradox/table/table.h"
#include "engine/text/codepage.h"

namespace pdx {

// Passes on everything from the field's offset to the end of the record, so fieldValue() gets more
// bytes than the field's width for every field but the last. `raw` must reach at least to that
// offset: substr and at() throw std::out_of_range, which readValue() does not turn into a mark.
Value Table::value(std::string_view raw, int field) const {
    return fieldValue(raw.substr(size_t(offsets_.at(size_t(field)))), field);
}

Value Table::fieldValue(std::string_view bytes, int field) const {
    const Field& f = schema_.fields.at(size_t(field));
    if (bytes.size() < size_t(f.width()))
        throw FormatError(file_.displayName() + ": フィールド「" + f.name + "」の値が " + std::to_string(bytes.size()) +
                          " バイトしかありません");
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    if (isBlobType(f.type)) {
        // Nests inside the scope that record() or readValue() already holds; a direct caller gets
        // one here.
        ReadScope scope(*this);  // the blob is read from the .MB
        return blobValue(f, p);
    }
    try {
        return decodeField(f, p, *codec_);
    } catch (const FormatError& e) {
        throw FormatError(file_.displayName() + ": " + e.what());
    }
}

std::vector<Value> Table::record(int64_t index) const {
    // One scope spans the record's bytes and its blobs, so both come from the same state of the
    // table.
    ReadScope scope(*this);
    std::string_view raw = rawRecord(index);
    std::vector<Value> values;
    values.reserve(schema_.fields.size());
    for (size_t i = 0; i < schema_.fields.size(); ++i) values.push_back(value(raw, int(i)));
    return values;
}

const BlobFile& Table::blobFile(const Field& f) const {
    if (blob_) return *blob_;
    // A failed open is remembered: later calls skip the search and throw the same reason, with the
    // name of the field asked for now.
    if (blobError_.empty()) {
        auto mbPath = findCompanion(path(), ".MB");
        if (!mbPath) {
            auto expected = path();
            expected.replace_extension(".MB");
            blobError_ = "値のファイル " + expected.string() + " がありません";
        } else {
            try {
                blob_ = std::make_unique<BlobFile>(*mbPath, header_.encryptionKey);
                return *blob_;
            } catch (const Error& e) {
                blobError_ = e.what();
            }
        }
    }
    throw FormatError(file_.displayName() + ": フィールド「" + f.name + "」: " + blobError_);
}

std::string Table::blobBytes(const Field& f, const BlobLeader& leader) const {
    // A value held in the leader itself never touches the .MB, so it reads even when that file is
    // missing.
    return leader.isInline() ? std::string(leader.inlineBytes.substr(0, leader.length))
                             : blobFile(f).read(leader, f.name);
}

Value Table::blobValue(const Field& f, const uint8_t* p) const {
    BlobLeader leader = decodeBlobLeader(f, p);
    if (leader.isNull()) return std::monostate{};
    std::string bytes = blobBytes(f, leader);
    // Only Memo text goes through the codec; other blob types come back as their stored bytes.
    if (f.type != FieldType::Memo) return Bytes{std::move(bytes)};
    try {
        return codec_->toUtf8(bytes);
    } catch (const Error& e) {
        throw FormatError(file_.displayName() + ": メモのフィールド「" + f.name + "」: " + e.what());
    }
}

std::string Table::storedText(const Field& f, const uint8_t* p) const {
    if (f.type == FieldType::Alpha) {
        const char* s = reinterpret_cast<const char*>(p);
        // Text ends at the first zero byte, or fills the whole width when there is none: width 5
        // holding A, B, 0, 0, 0 gives 2 bytes.
        return std::string(s, size_t(std::find(s, s + f.width(), '\0') - s));
    }
    BlobLeader leader = decodeBlobLeader(f, p);
    return leader.isNull() ? std::string() : blobBytes(f, leader);
}

FieldRead Table::readValue(std::string_view raw, int field) const {
    ReadScope scope(*this);
    FieldRead read;
    try {
        read.value = value(raw, field);
        return read;
    } catch (const FormatError& e) {
        read.reason = e.what();
    } catch (const IoError& e) {
        read.reason = e.what();
    }
    // Unreadable with a null value is the fallback; it becomes Marked only once the second
    // decoding below has succeeded.
    read.status = FieldRead::Status::Unreadable;
    read.value = std::monostate{};
    const Field& f = schema_.fields.at(size_t(field));
    if (f.type != FieldType::Alpha && f.type != FieldType::Memo) return read;
    // The bytes were there but are not text of the code page: show what decodes.
    try {
        const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) + offsets_[size_t(field)];
        read.value = codec_->toUtf8Marked(storedText(f, p));
        // Set after the decoding, so a throw there (a Memo whose blob cannot be read, say) leaves
        // the field Unreadable and keeps the first failure's reason.
        read.status = FieldRead::Status::Marked;
    } catch (const Error&) {}
    return read;
}

}  // namespace pdx
