#include "blob_file.h"

#include "bytes.h"
#include "engine/error.h"

namespace pdx {

BlobFile::BlobFile(const std::filesystem::path& path) : file_(path) {
    if (file_.size() < mb::BlockUnit)
        throw FormatError(file_.displayName() + ": blob file is shorter than its 4096-byte header");
    uint8_t head[mb::block::HeadSize];
    file_.read(0, sizeof head, head);
    if (head[mb::block::Type] != mb::HeaderBlock)
        throw FormatError(file_.displayName() + ": not a blob file (first block has type " +
                          std::to_string(head[mb::block::Type]) + ")");
}

namespace {

class FileSource : public ByteSource {
public:
    explicit FileSource(const File& f) : f_(f) {}
    uint64_t size() const override { return f_.size(); }
    void read(uint64_t offset, size_t len, void* out) const override { f_.read(offset, len, out); }
    std::string name() const override { return f_.displayName(); }

private:
    const File& f_;
};

std::string readSingle(const ByteSource& file_, const BlobLeader& leader, const std::string& where);
std::string readSlot(const ByteSource& file_, const BlobLeader& leader, const std::string& where);

}  // namespace

std::string BlobFile::read(const BlobLeader& leader, const std::string& fieldName) const {
    return readBlobValue(FileSource(file_), leader, fieldName);
}

std::string readBlobValue(const ByteSource& file_, const BlobLeader& leader, const std::string& fieldName) {
    const std::string where = file_.name() + ": field \"" + fieldName + "\", blob at offset " +
                              std::to_string(leader.offset) + " index " + std::to_string(leader.index);
    if (leader.offset == 0 || leader.offset % mb::BlockUnit != 0)
        throw FormatError(where + ": offset is not a data block");
    if (!file_.contains(leader.offset, mb::BlockUnit))
        throw FormatError(where + ": offset lies past the end of the file (" + std::to_string(file_.size()) +
                          " bytes)");
    if (leader.index == mb::SingleIndex) return readSingle(file_, leader, where);
    if (leader.index < mb::SlotCount) return readSlot(file_, leader, where);
    throw FormatError(where + ": index is not a slot number");
}

namespace {

std::string readSingle(const ByteSource& file_, const BlobLeader& leader, const std::string& where) {
    uint8_t head[mb::SingleHeader];
    file_.read(leader.offset, sizeof head, head);
    if (head[mb::block::Type] != mb::SingleBlock)
        throw FormatError(where + ": block has type " + std::to_string(head[mb::block::Type]) +
                          ", expected a blob block");
    uint32_t units = le16(head + mb::block::Units);
    uint32_t length = le32(head + mb::single::Length);
    if (length != leader.length)
        throw FormatError(where + ": block holds " + std::to_string(length) + " bytes but the record says " +
                          std::to_string(leader.length));
    if (static_cast<uint64_t>(units) * mb::BlockUnit < uint64_t{length} + mb::SingleHeader)
        throw FormatError(where + ": " + std::to_string(length) + " bytes do not fit the block's " +
                          std::to_string(units) + " units");
    if (!file_.contains(leader.offset + uint64_t{mb::SingleHeader}, length))
        throw FormatError(where + ": value runs past the end of the file");
    return file_.read(leader.offset + mb::SingleHeader, length);
}

std::string readSlot(const ByteSource& file_, const BlobLeader& leader, const std::string& where) {
    uint8_t type = 0;
    file_.read(leader.offset + mb::block::Type, 1, &type);
    if (type != mb::SubBlock)
        throw FormatError(where + ": block has type " + std::to_string(type) + ", expected a sub-allocated block");
    uint8_t slot[mb::SlotSize];
    file_.read(leader.offset + mb::SlotTableOffset + mb::SlotSize * leader.index, sizeof slot, slot);
    uint32_t dataChunk = slot[mb::slot::Chunk], chunks = slot[mb::slot::Chunks], lastBytes = slot[mb::slot::LastBytes];
    if (dataChunk == 0 || chunks == 0 || lastBytes == 0 || lastBytes > mb::ChunkSize)
        throw FormatError(where + ": slot is empty or deleted");
    uint32_t length = (chunks - 1) * mb::ChunkSize + lastBytes;
    if (length != leader.length)
        throw FormatError(where + ": slot holds " + std::to_string(length) + " bytes but the record says " +
                          std::to_string(leader.length));
    uint32_t start = dataChunk * mb::ChunkSize;
    if (start < mb::SlotTableOffset + mb::SlotSize * mb::SlotCount || start + length > mb::BlockUnit)
        throw FormatError(where + ": slot data lies outside its block");
    return file_.read(leader.offset + uint64_t{start}, length);
}

}  // namespace

}  // namespace pdx
