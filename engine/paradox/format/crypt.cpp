#include "engine/paradox/format/crypt.h"

#include <array>
#include <cstring>

namespace pdx::crypt {
namespace {

// The three fixed tables of the format, as hex text (kShuffle is a permutation of 0..255).
constexpr char kMixA[] =
    "b2a50cdd38fecb5b0c23ec6a953ed52d2cf72d30ea1598b45f82d3aff44c8416"
    "74170511acdb43919c77a038bed68f25b1ee6d803714a97a57386c2fa64f7c38"
    "71d40b51f6b945211d6c4d876ea7e7210d85f4ce3a816a3ed732a423ace90191"
    "b0edc74612ac153dff1b7b3bbaee2c2c68a66260ed5b843361623979d4d2eb60"
    "b8251ddbff3a219ab0c3f76352f52294f9b4b7be9f543bcee13c73cbea2d4500"
    "9dc278e7960f143aa4dc01648dd6594e390f157df08c8ac578034ae8fbef18b4"
    "523179d08eaac3c6ceede9425ad62d06c79ab13862d97e6174d246decb2b0c59"
    "0b649d1c4fb206919b63b5b2a9fdad5a38f9136e9d2d4b02f9136f50cb2109fa";
constexpr char kMixB[] =
    "61a7790237346f8101c2b2b3d64d3e030660984446681ceb104a5bae22482442"
    "9f5590c17d2f6c414e8256d81e3228c6edbc3c3ae9873b8f8608a3fba46299ff"
    "59b9de2d58931bb1762baad92aaccaf9e0b7051177a98eefb5bb26ea8d189bfe"
    "c7f85a83fd2e6b8433fa69d474bfcbc419963fe525f2a5d595f3a039dce4a17f"
    "7b497af1eef7750991679738d38947311f2c0ece20cc9c2317920ff4136471c8"
    "cd3db4cfe15052af6d27b69430048c534bd24f21296a1aec5c7e519a0d85e61d"
    "c588a8dd9ef65fdabd6e9d54db5ec0805db840631512a20c07ad70147216d0a6"
    "6535bae7abfcc3c9be0bb0f545e24c730a3678438b8af066d100df7ce3e857d7";
constexpr char kShuffle[] =
    "f908030fad5210d83987f0e9d7bc929a1853d59cdbd4dd985d70b64616bf2c90"
    "94b31c971e745aa92eb44c4991436525ac8f2d6805e1f1048b7b333632a10e72"
    "d2271ff313ec148e1d8119b0ee0d28b2a5baa6afcb212afe4440621ab8d0cdc6"
    "11003dd39de0f789156ab56626a8c906da9edcef6c864854f2028280fb24b97f"
    "cf07296367bd3835c18df5f4ae5c563722889945ab78718a123ebb5e96cac420"
    "7a7ed63a3c76df01c2554ae44dd91ba7ea470a0ba258aa51d141e25931c8e86d"
    "ce2309e66fc02f609fe74e6e95a093a3def8b18c6b770cff2b4bc7cc7cc342fa"
    "50a4edfc7d73bee3fd345b17b7308457f68375799bebc585614f693be5645f3f";

using Table = std::array<uint8_t, kChunk>;

constexpr uint8_t nibble(char c) {
    return uint8_t(c <= '9' ? c - '0' : c - 'a' + 10);
}

constexpr Table fromHex(const char* hex) {
    Table t{};
    for (size_t i = 0; i < kChunk; ++i) t[i] = uint8_t(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return t;
}

constexpr Table kA = fromHex(kMixA), kB = fromHex(kMixB), kC = fromHex(kShuffle);

struct ChunkKey {
    uint8_t a, b, c, d;
};

// Byte x of the plain chunk sits at position y of the scrambled one, both xor-ed with a mix
// of the tables at x and y.
template <bool Decrypt>
void transformChunk(uint8_t* chunk, ChunkKey k) {
    uint8_t out[kChunk];
    for (size_t x = 0; x < kChunk; ++x) {
        const uint8_t y = uint8_t(kC[x] - k.d);
        const uint8_t mix = kA[uint8_t(x + k.a)] ^ kB[uint8_t(y + k.b)] ^ kC[uint8_t(y + k.c)];
        if constexpr (Decrypt)
            out[x] = chunk[y] ^ mix;
        else
            out[y] = chunk[x] ^ mix;
    }
    std::memcpy(chunk, out, kChunk);
}

ChunkKey dbChunkKey(uint32_t key, size_t chunk, uint32_t blockNumber) {
    return {uint8_t(key), uint8_t(key >> 8), uint8_t(chunk), uint8_t(blockNumber)};
}

ChunkKey mbChunkKey(uint32_t key) {
    return {uint8_t(key), uint8_t(key >> 8), uint8_t(key + 1), uint8_t((key >> 8) + 1)};
}

template <bool Decrypt>
void dbBlock(uint8_t* data, size_t size, uint32_t key, uint32_t blockNumber) {
    for (size_t i = 0; i * kChunk < size; ++i)
        transformChunk<Decrypt>(data + i * kChunk, dbChunkKey(key, i, blockNumber));
}

template <bool Decrypt>
void mbRange(uint8_t* data, size_t size, uint32_t key) {
    const ChunkKey k = mbChunkKey(key);
    for (size_t i = 0; i * kChunk < size; ++i) transformChunk<Decrypt>(data + i * kChunk, k);
}

}  // namespace

// The password is spread over a chunk twice, each time scrambled with key bytes taken from the
// chunk itself: the first spreading gives the low half, the xor of the second's even and odd
// bytes the high half.
uint32_t passwordChecksum(std::string_view password) {
    const size_t n = password.size();
    if (n == 0 || n > kMaxPassword) return 0;
    uint8_t chunk[kChunk];
    for (size_t i = 0; i < kChunk; ++i) chunk[i] = uint8_t(password[i % n]);
    transformChunk<false>(chunk, {chunk[0], chunk[1], chunk[2], chunk[3]});
    const uint32_t low = uint32_t(chunk[0]) | uint32_t(chunk[1]) << 8;
    for (size_t i = 0; i < n; ++i) chunk[i] = uint8_t(password[i]);
    for (size_t i = n; i < kChunk; ++i) chunk[i] = uint8_t(kA[chunk[i - n]] ^ uint8_t(i));
    transformChunk<false>(chunk, {chunk[0], chunk[20], chunk[40], chunk[255]});
    uint8_t even = 0, odd = 0;
    for (size_t i = 0; i < kChunk; i += 2) {
        even ^= chunk[i];
        odd ^= chunk[i + 1];
    }
    uint32_t high = uint32_t(odd) << 8 | even;
    if (high == 0) high = 1;
    return high << 16 | low;
}

void decryptDbBlock(uint8_t* data, size_t size, uint32_t key, uint32_t blockNumber) {
    dbBlock<true>(data, size, key, blockNumber);
}
void encryptDbBlock(uint8_t* data, size_t size, uint32_t key, uint32_t blockNumber) {
    dbBlock<false>(data, size, key, blockNumber);
}
void decryptMb(uint8_t* data, size_t size, uint32_t key) {
    mbRange<true>(data, size, key);
}
void encryptMb(uint8_t* data, size_t size, uint32_t key) {
    mbRange<false>(data, size, key);
}

FileScrambling FileScrambling::forTable(uint32_t key, uint64_t headerSize, uint32_t blockSize) {
    return {key, headerSize, blockSize};
}

FileScrambling FileScrambling::forBlobFile(uint32_t key) {
    return {key, 0, 0};
}

namespace {

// Block numbers count from 1 at the end of the header; a chunk's index within its block
// fits a byte, blocks being at most 32 KiB.
ChunkKey keyAt(uint32_t key, uint64_t start, uint32_t blockSize, uint64_t offset) {
    if (blockSize == 0) return mbChunkKey(key);
    const uint64_t at = offset - start;
    return dbChunkKey(key, size_t(at % blockSize / kChunk), uint32_t(at / blockSize + 1));
}

}  // namespace

void FileScrambling::scramble(uint8_t* chunk, uint64_t offset) const {
    transformChunk<false>(chunk, keyAt(key_, start_, blockSize_, offset));
}

void FileScrambling::unscramble(uint8_t* chunk, uint64_t offset) const {
    transformChunk<true>(chunk, keyAt(key_, start_, blockSize_, offset));
}

}  // namespace pdx::crypt
