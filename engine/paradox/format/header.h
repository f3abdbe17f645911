#pragma once
// The header of a .DB table or a .PX index: the fixed part, the 4.x+ extension and the
// variable part (field descriptors, table name, field names, sort order name).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/paradox/format/field.h"

namespace pdx {
class File;

enum class FileType : uint8_t {
    KeyedTable = 0,
    PrimaryIndex = 1,
    UnkeyedTable = 2,
    // Secondary indexes: the .Xnn/.XGn entry tables and the .Ynn/.YGn indexes over them.
    // "Incrementing" indexes are kept up to date on every change; the others only when used.
    SecondaryEntries = 3,
    SecondaryIndex = 4,
    IncrementingEntries = 5,
    CompositeEntries = 6,
    CompositeIndex = 7,
    IncrementingCompositeEntries = 8,
};

// Header offsets that readers and writers share.
namespace hdr {
constexpr int RecordSize = 0x00, HeaderSize = 0x02, FileTypeByte = 0x04, BlockSizeKiB = 0x05, RecordCount = 0x06,
              BlocksInUse = 0x0A, FileBlocks = 0x0C, FirstBlock = 0x0E, LastBlock = 0x10, Counter12 = 0x12,
              ModifiedFlags1 = 0x14, IndexRoot = 0x1E, IndexLevels = 0x20, FieldCount = 0x21, KeyFieldCount = 0x23,
              Encryption1 = 0x25, SortOrder = 0x29, ModifiedFlags2 = 0x2A, IndexCounter = 0x2B, ChangeCount1 = 0x2D,
              ChangeCount2 = 0x2E, WriteProtected = 0x38, VersionId = 0x39, MaxBlocks = 0x3A, AutoIncrement = 0x49,
              FirstFreeBlock = 0x4D, RealHeaderSize = 0x51, RefIntegrity = 0x55, FileVerId2 = 0x58, FileVerId3 = 0x5A,
              Encryption2 = 0x5C, UpdateTime = 0x60, CodePage = 0x6A, ChangeCount4 = 0x70;
// An .Xnn/.XGn: the table's field number (from 1) of the first indexed field (paradox-format.md
// §3, 0x15; §10). Its field-number array names them all where it has one; a 3.x index has not.
constexpr int IndexedField = 0x15;
// 4.x+ data files move the password checksum behind the extension: Encryption1 holds this mark
// and Encryption2 the checksum (paradox-format.md §3, 0x25; §12).
constexpr uint32_t ExtendedEncryptionMark = 0xFF00FF00;
// Bytes whose meaning is not known, written as every sample table holds them.
constexpr int Constant3E = 0x3E,  // 1F 0F in a .DB
    Constant56 = 0x56,            // 0x20 in a .DB
    Constant6C = 0x6C;            // 01 01 in a .DB
// The 4.x+ extension's bookkeeping of the variable part.
constexpr int HiFieldId = 0x64,  // field count + 1
    HiFieldIdInfo = 0x66,        // offset of the field-number array, counted from FixedEnd
    HeaderUsed = 0x6E;           // bytes of the header in use, less HeaderUsedBias
// HeaderUsed holds RealHeaderSize less this in every sample table; paradox-format.md §4 (0x6E)
// reads the value as "value + 0x60 - 1 = bytes used in header".
constexpr int HeaderUsedBias = 0x5E;
constexpr int FixedEnd = 0x58;      // end of the part every file has
constexpr int ExtensionEnd = 0x78;  // end of the 4.x+ data-file extension
// Bytes of the table name slot in the variable part: 79 up to 5.x, 261 in 7.x (version id 12)
// (paradox-format.md §5, item 4).
constexpr int TableNameSlot = 79, TableNameSlot7x = 261;
constexpr uint8_t FirstVersion7x = 12;
inline int tableNameSlot(uint8_t versionId) {
    return versionId >= FirstVersion7x ? TableNameSlot7x : TableNameSlot;
}
}  // namespace hdr

// The header that opens every data block of a .DB and every index block of a .PX; the records
// (or index entries) follow it.
namespace blk {
constexpr int Next = 0x00,  // next block of the chain or of the free list, 0 at the end
    Previous = 0x02,        // previous block of the chain, 0 for the first
    LastRecord = 0x04;      // signed: (records - 1) * recordSize, -recordSize when empty
}  // namespace blk
constexpr int kBlockHeaderSize = 6;

struct TableHeader {
    std::vector<uint8_t> bytes;  // the header as read, headerSize bytes

    uint16_t recordSize = 0;
    uint16_t headerSize = 0;
    FileType fileType = FileType::UnkeyedTable;
    uint8_t blockSizeKiB = 0;
    uint32_t recordCount = 0;
    uint16_t blocksInUse = 0;
    uint16_t fileBlocks = 0;
    uint16_t firstBlock = 0;
    uint16_t lastBlock = 0;
    uint16_t indexRoot = 0;   // .PX only
    uint8_t indexLevels = 0;  // .PX only
    uint8_t versionId = 0;    // 3 .. 12
    uint8_t sortOrder = 0;
    uint32_t autoIncrement = 0;  // the last value issued
    uint16_t firstFreeBlock = 0;
    uint16_t codePage = 0;  // 0 when the file stores none
    bool encrypted = false;
    uint32_t encryptionKey = 0;  // the value derived from the password; its low bytes key the data
    uint8_t refIntegrity = 0;
    std::string tableName;  // raw bytes of the stored name, up to the first NUL
    std::string sortOrderName;
    std::vector<uint16_t> fieldNumbers;  // 4.x+ data files: the stored field-number array
    std::string indexName;               // .XGn only: the name the index was given
    Schema schema;                       // field names still in the code page (raw)

    int blockSize() const { return blockSizeKiB * 1024; }
    bool isKeyed() const { return fileType == FileType::KeyedTable; }
    // A .PX, .Ynn or .YGn: index blocks over another file, without field names.
    bool isBlockIndex() const {
        return fileType == FileType::PrimaryIndex || fileType == FileType::SecondaryIndex ||
               fileType == FileType::CompositeIndex;
    }
    // Data files of 4.x and later carry the 0x58..0x77 extension.
    bool hasExtension() const { return versionId >= 5 && !isBlockIndex(); }
    int tableNameSlot() const { return hdr::tableNameSlot(versionId); }
    // How many records a data block holds.
    int recordsPerBlock() const { return recordSize ? (blockSize() - kBlockHeaderSize) / recordSize : 0; }
    // Whether text keys sort byte by byte: the "ascii" sort order, or sort order 0 when the
    // file names none.
    bool sortsAsAscii() const;
    // Code page used for text: the stored one; when none is stored, the one the sort order
    // implies (BLROM800: HP Roman-8), else 437.
    int textCodePage() const;
};

// Reads and checks the header of `file`. Throws FormatError naming the file and what is wrong.
TableHeader readTableHeader(const File& file);
// The headers readTableHeader has read in this process: for tests and measurements of how
// often a piece of work reads them.
uint64_t tableHeaderReadings();
// The same for the files of a secondary index (.Xnn, .Ynn, .XGn, .YGn), which a table reader
// refuses.
TableHeader readIndexFileHeader(const File& file);

// Whether two headers read of one file hold the same fixed part, change counters included:
// nothing was committed to the file between the two readings.
bool sameFixedPart(const TableHeader& a, const TableHeader& b);

// Human name of the version id ("3.0", "3.5", "4.x", "5.x", "7.x").
std::string versionName(uint8_t versionId);

}  // namespace pdx
