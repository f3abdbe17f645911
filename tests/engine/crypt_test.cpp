// Unscrambling password-protected tables: the transform against the sample files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "engine/paradox/format/crypt.h"
#include "support/samples.h"

namespace {

std::string fileBytes(const std::string& rel) {
    std::ifstream in(pdxtest::samplePath(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint8_t* bytes(std::string& s) {
    return reinterpret_cast<uint8_t*>(s.data());
}

// The unused tail of a data block is zeros before scrambling. Every position of every chunk
// passes through all three tables, so zeros after unscrambling show each table entry right.
TEST(Crypt, SampleBlocksUnscrambleToZeroFilledTails) {
    const struct {
        const char* table;
        size_t recordsEnd;  // block header and records of block 1
    } cases[] = {
        {"leonhad_paradoxdriver/src/test/resources/encrypt/encrypted.db", 6 + 4 * 0x22},
        {"leonhad_paradoxdriver/src/test/resources/encrypt/encrypted35.db", 6 + 2 * 0x26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        std::string file = fileBytes(c.table);
        ASSERT_EQ(file.size(), 0x800u + 0x800u);
        std::string block = file.substr(0x800);
        pdx::crypt::decryptDbBlock(bytes(block), block.size(), 0x0A25E09A, 1);
        EXPECT_EQ(block.substr(c.recordsEnd), std::string(block.size() - c.recordsEnd, '\0'));
        EXPECT_EQ(block.substr(0, 4), std::string(4, '\0'));  // the only block: no neighbours
    }
}

TEST(Crypt, BlobFileHeaderUnscramblesToItsConstants) {
    std::string mb = fileBytes("leonhad_paradoxdriver/src/test/resources/encrypt/encryptedmemo.mb");
    ASSERT_GE(mb.size(), 4096u);
    std::string head = mb.substr(0, 4096);
    pdx::crypt::decryptMb(bytes(head), head.size(), 0x0A25E09A);
    EXPECT_EQ(head[0], '\0');  // header block type
    EXPECT_EQ(head.substr(5, 6), std::string("\x82\x73\x02\x00\x29\x00", 6));
}

// Scrambling is undone exactly, whatever the block number, key and content; and block
// number and chunk position take part, so equal plain blocks scramble differently.
TEST(Crypt, ScrambleAndUnscrambleAreInverse) {
    std::string plain(4096, '\0');
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = char(i * 37 + 11);
    for (uint32_t key : {0x0A25E09Au, 0x1u, 0xFFFFFFFFu}) {
        for (uint32_t block : {1u, 2u, 255u, 256u, 1000u}) {
            std::string s = plain;
            pdx::crypt::encryptDbBlock(bytes(s), s.size(), key, block);
            EXPECT_NE(s, plain);
            pdx::crypt::decryptDbBlock(bytes(s), s.size(), key, block);
            EXPECT_EQ(s, plain) << key << " " << block;
        }
        std::string s = plain;
        pdx::crypt::encryptMb(bytes(s), s.size(), key);
        EXPECT_NE(s, plain);
        pdx::crypt::decryptMb(bytes(s), s.size(), key);
        EXPECT_EQ(s, plain) << key;
    }
    std::string a(2048, 'x'), b(2048, 'x');
    pdx::crypt::encryptDbBlock(bytes(a), a.size(), 0x0A25E09A, 1);
    pdx::crypt::encryptDbBlock(bytes(b), b.size(), 0x0A25E09A, 2);
    EXPECT_NE(a, b);
    EXPECT_NE(a.substr(0, 256), a.substr(256, 256));
}

}  // namespace
