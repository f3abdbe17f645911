// Writing password-protected tables: every block goes back scrambled the way the stored ones
// are, the header (with its password checksum) stays plain, and each change reads back in our
// reader, in pxlib and in `pdx check`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/paradox/ddl/create.h"
#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/crypt.h"
#include "engine/paradox/format/header.h"
#include "engine/paradox/journal/transaction.h"
#include "engine/paradox/table/table.h"
#include "engine/paradox/write/writer.h"
#include "support/samples.h"
#include "support/temp_dir.h"
#include "support/writer_support.h"

namespace {

namespace fs = std::filesystem;
using pdx::Value;
using pdx::crypt::FileScrambling;
using pdx::crypt::kChunk;
using pdxtest::Records;
using pdxtest::TempDir;

const std::string kDir = "leonhad_paradoxdriver/src/test/resources/encrypt/";

std::string fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void putFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

uint8_t* u8(std::string& s) {
    return reinterpret_cast<uint8_t*>(s.data());
}

std::string pattern(size_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = char(gen());
    return s;
}

FileScrambling scramblingOf(const pdx::TableHeader& h) {
    return FileScrambling::forTable(h.encryptionKey, h.headerSize, uint32_t(h.blockSize()));
}

// --- the transform against the samples -------------------------------------------------

// The writer scrambles chunk by chunk where the reader unscrambles whole blocks: both must see
// the same plain bytes, and scrambling those again must give each stored byte back, the unused
// blocks and tails too. That is as close as we can get to "writes what the original program
// wrote" without it.
TEST(ProtectedSamples, EveryChunkUnscramblesAsTheReaderSeesItAndScramblesBackToItsBytes) {
    for (const char* name : {"encrypted.db", "encrypted35.db", "encryptedmemo.db"}) {
        SCOPED_TRACE(name);
        const fs::path path = pdxtest::samplePath(kDir + name);
        const pdx::TableHeader h = pdx::readTableHeader(pdx::File(path));
        ASSERT_TRUE(h.encrypted);
        const std::string stored = fileBytes(path);
        const FileScrambling s = scramblingOf(h);
        ASSERT_EQ((stored.size() - h.headerSize) % size_t(h.blockSize()), 0u);
        for (uint32_t block = 1; h.headerSize + block * size_t(h.blockSize()) <= stored.size(); ++block) {
            const size_t at = h.headerSize + (block - 1) * size_t(h.blockSize());
            std::string whole = stored.substr(at, size_t(h.blockSize()));
            pdx::crypt::decryptDbBlock(u8(whole), whole.size(), h.encryptionKey, block);
            for (size_t c = 0; c < whole.size(); c += kChunk) {
                std::string chunk = stored.substr(at + c, kChunk);
                s.unscramble(u8(chunk), at + c);
                EXPECT_EQ(chunk, whole.substr(c, kChunk)) << "block " << block << " chunk " << c / kChunk;
                s.scramble(u8(chunk), at + c);
                EXPECT_EQ(chunk, stored.substr(at + c, kChunk)) << "block " << block << " chunk " << c / kChunk;
            }
        }
    }
    const std::string mb = fileBytes(pdxtest::samplePath(kDir + "encryptedmemo.mb"));
    const FileScrambling s = FileScrambling::forBlobFile(0x0A25E09A);
    std::string whole = mb;
    pdx::crypt::decryptMb(u8(whole), whole.size(), 0x0A25E09A);
    size_t differing = 0;
    for (size_t at = 0; at < mb.size(); at += kChunk) {
        std::string chunk = mb.substr(at, kChunk);
        s.unscramble(u8(chunk), at);
        differing += chunk != whole.substr(at, kChunk);
        s.scramble(u8(chunk), at);
        differing += chunk != mb.substr(at, kChunk);
    }
    EXPECT_EQ(differing, 0u);
}

// For every block size a table can have and block numbers past the byte the key takes, in
// both forms (whole blocks, chunks at their file offsets).
TEST(ProtectedScrambling, IsUndoneForEveryBlockSizeAndNumber) {
    for (uint32_t kib : {1u, 2u, 4u, 8u, 16u, 32u}) {
        const uint32_t size = kib * 1024;
        for (uint64_t headerSize : {uint64_t(0x800), uint64_t(0x1A3)}) {
            const FileScrambling s = FileScrambling::forTable(0x5A17C3E1, headerSize, size);
            for (uint32_t block : {1u, 2u, 3u, 127u, 255u, 256u, 257u, 1000u, 65535u}) {
                SCOPED_TRACE(std::to_string(kib) + " KiB, header " + std::to_string(headerSize) + ", block " +
                             std::to_string(block));
                const std::string plain = pattern(size, block * 31 + kib);
                std::string whole = plain;
                pdx::crypt::encryptDbBlock(u8(whole), whole.size(), 0x5A17C3E1, block);
                const uint64_t at = headerSize + uint64_t(block - 1) * size;
                std::string chunked = plain;
                for (size_t c = 0; c < size; c += kChunk) s.scramble(u8(chunked) + c, at + c);
                ASSERT_EQ(chunked, whole);
                ASSERT_NE(chunked, plain);
                for (size_t c = 0; c < size; c += kChunk) s.unscramble(u8(chunked) + c, at + c);
                ASSERT_EQ(chunked, plain);
                pdx::crypt::decryptDbBlock(u8(whole), whole.size(), 0x5A17C3E1, block);
                ASSERT_EQ(whole, plain);
            }
        }
    }
}

// --- the transaction's scrambled files ---------------------------------------------------

struct ScrambledFileCase {
    const char* name;
    uint64_t start;
    uint32_t blockSize;  // 0: a blob file
};

// Where two byte strings first differ, for a message that does not print them whole.
std::string firstDifference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    if (i == a.size() && i == b.size()) return "same";
    return "differ from offset " + std::to_string(i) + " (sizes " + std::to_string(a.size()) + ", " +
           std::to_string(b.size()) + ")";
}

// Plain bytes as a model of what the file must read as; after each step the transaction reads
// the model, and after commit every chunk on disk is the model's chunk scrambled, the bytes
// before the start the model's own. Space the file grows by is stored as zeros, so it reads as
// zeros unscrambled.
TEST(ProtectedTransaction, ReadsPlainAndStoresEveryChunkScrambled) {
    const ScrambledFileCase cases[] = {
        {"table, 2 KiB header and blocks", 0x800, 2048},
        {"table, tight header", 0x1A3, 1024},
        {"blob file", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("scr");
        const fs::path path = dir / "T.DB";
        const FileScrambling s = c.blockSize ? FileScrambling::forTable(0x0A25E09A, c.start, c.blockSize)
                                             : FileScrambling::forBlobFile(0x0A25E09A);
        std::string model = pattern(size_t(c.start) + 4 * 4096, 7);
        auto stored = [&](const std::string& plain) {
            std::string out = plain;
            for (uint64_t at = c.start; at + kChunk <= out.size(); at += kChunk) s.scramble(u8(out) + at, at);
            return out;
        };
        // What the model reads as where the file grew: stored zeros, unscrambled.
        auto grown = [&](uint64_t from) {
            for (uint64_t at = c.start + (from - c.start + kChunk - 1) / kChunk * kChunk; at + kChunk <= model.size();
                 at += kChunk) {
                std::memset(model.data() + at, 0, kChunk);
                s.unscramble(u8(model) + at, at);
            }
        };
        putFile(path, stored(model));

        pdx::Transaction tx(path, pdx::defaultContext());
        const int f = tx.addFile(path);
        tx.scramble(f, s);
        enum Kind { Write, Truncate };
        const struct Step {
            const char* what;
            Kind kind;
            uint64_t offset;
            size_t len;
        } steps[] = {
            {"a few bytes inside a chunk", Write, c.start + 300, 5},
            {"across the start", Write, c.start > 10 ? c.start - 10 : 0, 40},
            {"across chunks", Write, c.start + 250, 700},
            {"a whole chunk", Write, c.start + 3 * kChunk, kChunk},
            {"past the end, leaving a gap", Write, c.start + 4 * 4096 + 2 * kChunk + 40, 300},
            {"shorter", Truncate, c.start + 4096 + 512, 0},
            {"longer again", Truncate, c.start + 3 * 4096, 0},
            {"into the grown part", Write, c.start + 2 * 4096 + 17, 33},
            {"part of a chunk of the grown part", Write, c.start + 2 * 4096 + 5 * kChunk + 9, 100},
        };
        std::mt19937 gen(3);
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            const uint64_t oldSize = model.size();
            if (step.kind == Truncate) {
                tx.truncate(f, step.offset);
                model.resize(size_t(step.offset), '\0');
                grown(oldSize);
                ASSERT_EQ(tx.size(f), model.size());
                ASSERT_TRUE(tx.read(f, 0, model.size()) == model);
                continue;
            }
            const std::string bytes = pattern(step.len, gen());
            tx.write(f, step.offset, bytes);
            // A write ending inside a chunk leaves the file at the chunk's end.
            const uint64_t end = step.offset + step.len;
            const uint64_t chunkEnd = c.start + (end - c.start + kChunk - 1) / kChunk * kChunk;
            if (model.size() < chunkEnd) {
                model.resize(size_t(chunkEnd), '\0');
                grown(oldSize);
            }
            model.replace(size_t(step.offset), step.len, bytes);
            ASSERT_EQ(tx.size(f), model.size());
            ASSERT_TRUE(tx.read(f, 0, model.size()) == model) << firstDifference(tx.read(f, 0, model.size()), model);
        }
        tx.commit();
        const std::string onDisk = fileBytes(path);
        EXPECT_TRUE(onDisk == stored(model)) << firstDifference(onDisk, stored(model));
        // The bytes of the grown chunk that the last write left alone are stored zeros still,
        // as the original program leaves the space past a blob's end.
        const std::string last = onDisk.substr(size_t(c.start + 2 * 4096 + 5 * kChunk), kChunk);
        EXPECT_GE(std::count(last.begin(), last.end(), '\0'), 256 - 100);
    }
}

// A file whose scrambled part ends inside a chunk cannot be read there, nor written: the
// message names the file, and nothing is guessed.
TEST(ProtectedTransaction, AChunkCutShortIsAnError) {
    TempDir dir("scr");
    const fs::path path = dir / "T.DB";
    putFile(path, pattern(0x800 + 2048 + 100, 1));
    pdx::Transaction tx(path, pdx::defaultContext());
    const int f = tx.addFile(path);
    tx.scramble(f, FileScrambling::forTable(0x0A25E09A, 0x800, 2048));
    EXPECT_NO_THROW(tx.read(f, 0x800, 2048));
    for (auto touch : std::vector<std::function<void()>>{[&] { tx.read(f, 0x800 + 2048, 10); },
                                                         [&] { tx.write(f, 0x800 + 2048 + 4, std::string("x")); }}) {
        try {
            touch();
            ADD_FAILURE() << "a part chunk was used";
        } catch (const pdx::FormatError& e) {
            EXPECT_NE(std::string(e.what()).find("T.DB"), std::string::npos) << e.what();
        }
    }
}

// --- changes to copies of the samples ------------------------------------------------------

std::string memoText(size_t size, char c) {
    std::string s;
    while (s.size() < size) s += std::string("memo ") + c + " " + std::to_string(s.size()) + "\r\n";
    return s.substr(0, size);
}

struct SampleChange {
    const char* what;
    const char* table;
    std::function<void(pdx::TableWriter&)> change;
    std::function<void(Records&)> expect;  // what the change makes of the records
};

std::vector<SampleChange> sampleChanges() {
    auto noChange = [](pdx::TableWriter& w) { w.update(0, w.record(0)); };
    auto same = [](Records&) {};
    return {
        {"no-op update", "encrypted.db", noChange, same},
        {"no-op update", "encrypted35.db", noChange, same},
        {"no-op update", "encryptedmemo.db", noChange, same},
        {"update of a value", "encrypted.db",
         [](auto& w) {
             w.update(1, {int64_t(2), std::string("Zwei")});
         },
         [](Records& r) { r[1][1] = std::string("Zwei"); }},
        {"update of a value", "encrypted35.db",
         [](auto& w) {
             w.update(0, {2.5, std::string("Test 1b")});
         },
         [](Records& r) {
             r[0] = {2.5, std::string("Test 1b")};
         }},
        {"insert", "encrypted.db",
         [](auto& w) {
             w.insert({std::monostate{}, std::string("Fünf")});
         },
         [](Records& r) {
             r.push_back({int64_t(5), std::string("Fünf")});
         }},
        {"insert", "encrypted35.db",
         [](auto& w) {
             w.insert({3.0, std::string("Test3")});
         },
         [](Records& r) {
             r.push_back({3.0, std::string("Test3")});
         }},
        {"delete", "encrypted.db", [](auto& w) { w.remove(0); }, [](Records& r) { r.erase(r.begin()); }},
        {"delete", "encrypted35.db", [](auto& w) { w.remove(1); }, [](Records& r) { r.pop_back(); }},
        {"memo updated to a short and a long value", "encryptedmemo.db",
         [](auto& w) {
             w.update(0, {memoText(700, 's')});
             w.update(1, {memoText(9000, 'L')});
         },
         [](Records& r) {
             r = {{memoText(700, 's')}, {memoText(9000, 'L')}};
         }},
        {"memo inserted and a record deleted", "encryptedmemo.db",
         [](auto& w) {
             w.insert({memoText(3000, 'n')});
             w.remove(0);
         },
         [](Records& r) {
             r.erase(r.begin());
             r.push_back({memoText(3000, 'n')});
         }},
    };
}

// The header bytes a change leaves alone: all but the counts, block numbers, counters and
// update time the writer keeps, among them the password checksum and what follows the
// fixed part (field names and, in a protected table, its password information).
void expectHeaderKept(const std::string& before, const std::string& after, const pdx::TableHeader& h) {
    namespace hdr = pdx::hdr;
    ASSERT_GE(after.size(), h.headerSize);
    EXPECT_EQ(after.substr(hdr::Encryption1, 4), before.substr(hdr::Encryption1, 4));
    if (h.hasExtension()) {
        EXPECT_EQ(after.substr(hdr::Encryption2, 4), before.substr(hdr::Encryption2, 4));
        EXPECT_EQ(after.substr(hdr::CodePage, h.headerSize - hdr::CodePage),
                  before.substr(hdr::CodePage, h.headerSize - hdr::CodePage));
    } else {
        EXPECT_EQ(after.substr(hdr::FixedEnd, h.headerSize - hdr::FixedEnd),
                  before.substr(hdr::FixedEnd, h.headerSize - hdr::FixedEnd));
    }
}

TEST(ProtectedSamples, ChangesReadBackInPxlibAndCheckClean) {
    for (const auto& c : sampleChanges()) {
        SCOPED_TRACE(std::string(c.what) + " of " + c.table);
        TempDir dir("enc");
        const fs::path db = pdxtest::copyTable(pdxtest::samplePath(kDir + c.table), dir.path());
        const auto before = pdxtest::snapshotFolder(dir.path());
        const pdx::TableHeader h = pdx::readTableHeader(pdx::File(db));
        Records expected = pdxtest::readRecords(db);
        c.expect(expected);
        {
            pdx::TableWriter w(db);
            c.change(w);
            w.commit();
        }
        EXPECT_EQ(pdxtest::readRecords(db), expected) << pdxtest::describeRecords(pdxtest::readRecords(db));
        EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
        pdxtest::expectPxlibAgrees(db);
        const auto after = pdxtest::snapshotFolder(dir.path());
        const std::string name = db.filename().string();
        EXPECT_TRUE(pdx::readTableHeader(pdx::File(db)).encrypted);
        expectHeaderKept(before.at(name), after.at(name), h);
        if (std::string(c.what) == "no-op update") {
            // Unchanged records scramble to the very bytes that were there.
            EXPECT_EQ(after.at(name).substr(h.headerSize), before.at(name).substr(h.headerSize));
            for (const auto& [file, bytes] : before)
                if (file != name) EXPECT_EQ(after.at(file), bytes) << file;
        }
    }
}

// The two memos of the sample, stored again at the end of its .MB: each block holds the bytes
// the original program stored for the same value, up to the end of its units (scrambled up to
// the value's end, which lies inside a chunk, and zeros after it), but for the modification
// number in the block's head.
TEST(ProtectedSamples, AMemoStoredAgainHasTheBytesTheOriginalProgramStored) {
    TempDir dir("encm");
    const fs::path db = pdxtest::copyTable(pdxtest::samplePath(kDir + "encryptedmemo.db"), dir.path());
    const std::string original = fileBytes(dir / "encryptedmemo.mb");
    const Records memos = pdxtest::readRecords(db);
    {
        pdx::TableWriter w(db);
        for (const auto& r : memos) w.insert(r);
        w.commit();
    }
    ASSERT_EQ(pdxtest::readRecords(db).size(), 4u);
    const std::string now = fileBytes(dir / "encryptedmemo.mb");
    const FileScrambling s = FileScrambling::forBlobFile(0x0A25E09A);
    const struct {
        uint64_t stored;  // where the sample holds the value
        uint64_t units;
    } blocks[] = {{4096, 14}, {61440, 121}};
    uint64_t at = original.size();  // where the copy went
    for (const auto& b : blocks) {
        SCOPED_TRACE("the block at " + std::to_string(b.stored));
        const size_t size = size_t(b.units * 4096);
        ASSERT_LE(at + size, now.size());
        EXPECT_TRUE(now.substr(at + kChunk, size - kChunk) == original.substr(b.stored + kChunk, size - kChunk))
            << firstDifference(now.substr(at + kChunk, size - kChunk),
                               original.substr(b.stored + kChunk, size - kChunk));
        std::string ours = now.substr(at, kChunk), theirs = original.substr(b.stored, kChunk);
        s.unscramble(u8(ours), at);
        s.unscramble(u8(theirs), b.stored);
        EXPECT_EQ(ours.substr(0, 7), theirs.substr(0, 7));  // type, units, length
        EXPECT_EQ(ours.substr(9), theirs.substr(9));
        at += size;
    }
    EXPECT_EQ(now.size(), at);
}

// --- a keyed protected table ----------------------------------------------------------------

// A keyed table (no sample has one) protected here: the key goes in the header and every block
// is scrambled, as in the samples. Its .PX stays plain, as index files of protected tables
// mostly are.
fs::path makeProtectedKeyedTable(const fs::path& dir, uint32_t key) {
    const fs::path db = dir / "KEYED.DB";
    pdx::CreateOptions o;
    o.keyFieldCount = 1;
    o.blockSizeKiB = 1;
    pdx::createTable(db, {pdx::Field{"Id", pdx::FieldType::Long, 0}, pdx::Field{"Name", pdx::FieldType::Alpha, 60}}, o);
    {
        pdx::TableWriter w(db);
        for (int i = 0; i < 60; ++i) w.insert({int64_t(i * 10), "name " + std::to_string(i)});
        w.commit();
    }
    std::string bytes = fileBytes(db);
    const pdx::TableHeader h = pdx::readTableHeader(pdx::File(db));
    EXPECT_TRUE(h.hasExtension());
    pdx::putLe32(u8(bytes) + pdx::hdr::Encryption2, key);
    for (uint32_t block = 1; h.headerSize + block * size_t(h.blockSize()) <= bytes.size(); ++block)
        pdx::crypt::encryptDbBlock(u8(bytes) + h.headerSize + (block - 1) * size_t(h.blockSize()),
                                   size_t(h.blockSize()), key, block);
    putFile(db, bytes);
    return db;
}

TEST(ProtectedKeyedTable, KeepsItsBlocksScrambledAndItsIndexPlain) {
    TempDir dir("enck");
    const fs::path db = makeProtectedKeyedTable(dir.path(), 0x3C5A9E71);
    ASSERT_TRUE(pdx::Table(db).header().encrypted);
    Records expected = pdxtest::readRecords(db);
    ASSERT_EQ(expected.size(), 60u);
    {
        pdx::TableWriter w(db);
        // Splits blocks in the middle, appends at the end and empties the first block.
        for (int i = 0; i < 40; ++i) w.insert({int64_t(i * 10 + 5), "new " + std::to_string(i)});
        for (int i = 0; i < 12; ++i) w.remove(0);
        w.update(20, {int64_t(100000), std::string("moved to the end")});
        w.commit();
    }
    for (int i = 0; i < 40; ++i) expected.push_back({int64_t(i * 10 + 5), "new " + std::to_string(i)});
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return std::get<int64_t>(a[0]) < std::get<int64_t>(b[0]); });
    expected.erase(expected.begin(), expected.begin() + 12);
    expected.erase(expected.begin() + 20);
    expected.push_back({int64_t(100000), std::string("moved to the end")});
    EXPECT_EQ(pdxtest::readRecords(db), expected) << pdxtest::describeRecords(pdxtest::readRecords(db));
    EXPECT_EQ(pdxtest::checkProblems(db), std::vector<std::string>{});
    // pxlib unscrambles the blocks itself, and reads them through our .PX too.
    pdxtest::expectPxlibAgrees(db);
    const std::string px = fileBytes(dir / "KEYED.PX");
    EXPECT_EQ(px.substr(pdx::hdr::Encryption1, 4), std::string(4, '\0'));
    const pdx::TableHeader h = pdx::readTableHeader(pdx::File(db));
    EXPECT_EQ(h.encryptionKey, 0x3C5A9E71u);
    // No block holds the plain form of a record.
    EXPECT_EQ(fileBytes(db).find("new 1"), std::string::npos);
}

// An index that says it is scrambled would come back plain from this version: the table is
// refused before anything is written, naming the index.
TEST(ProtectedKeyedTable, WithAScrambledIndexIsReadOnly) {
    TempDir dir("enck");
    const fs::path db = makeProtectedKeyedTable(dir.path(), 0x3C5A9E71);
    std::string px = fileBytes(dir / "KEYED.PX");
    pdx::putLe32(u8(px) + pdx::hdr::Encryption1, 0x3C5A9E71);
    putFile(dir / "KEYED.PX", px);
    const auto before = pdxtest::snapshotFolder(dir.path());
    try {
        pdx::TableWriter w(db);
        ADD_FAILURE() << "opened for writing";
    } catch (const pdx::ReadOnlyError& e) {
        EXPECT_NE(std::string(e.what()).find("KEYED.PX"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("暗号化"), std::string::npos) << e.what();
    }
    EXPECT_EQ(pdxtest::changedFiles(before, pdxtest::snapshotFolder(dir.path())), std::vector<std::string>{});
}

}  // namespace
