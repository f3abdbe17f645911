#pragma once
// The scrambling of password-protected tables, undone (and redone) without the password.
//
// The header stays plain; it stores a 32-bit value derived from the password, and the two low
// bytes of that value are all the transform needs. Data is scrambled in 256-byte chunks: each
// chunk's bytes are permuted and xor-ed with three fixed 256-byte tables. In a .DB the chunk's
// key also takes its index within the block and the low byte of the 1-based block number; in a
// .MB every chunk of the file, the header block too, takes the same key.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pdx::crypt {

constexpr size_t kChunk = 256;

// The value a table's header stores for `password` (its bytes in the table's code page, 1 to
// kMaxPassword of them); never 0. The password itself is kept nowhere.
constexpr size_t kMaxPassword = 31;
uint32_t passwordChecksum(std::string_view password);

// `size` is a multiple of kChunk (block sizes and .MB units are).
void decryptDbBlock(uint8_t* data, size_t size, uint32_t key, uint32_t blockNumber);
void encryptDbBlock(uint8_t* data, size_t size, uint32_t key, uint32_t blockNumber);
void decryptMb(uint8_t* data, size_t size, uint32_t key);
void encryptMb(uint8_t* data, size_t size, uint32_t key);

// Where a file of a protected table is scrambled and how: the chunks from `start()` on, each
// keyed by its place (a .DB), or all alike (a .MB). What lies before `start()` is plain.
class FileScrambling {
public:
    // A .DB: the blocks after the header, of `blockSize` bytes (a multiple of kChunk).
    static FileScrambling forTable(uint32_t key, uint64_t headerSize, uint32_t blockSize);
    // A .MB: the whole file.
    static FileScrambling forBlobFile(uint32_t key);

    uint64_t start() const { return start_; }
    // `chunk` holds kChunk bytes that lie at `offset` of the file (start() + a multiple of kChunk).
    void scramble(uint8_t* chunk, uint64_t offset) const;
    void unscramble(uint8_t* chunk, uint64_t offset) const;

private:
    FileScrambling(uint32_t key, uint64_t start, uint32_t blockSize)
        : key_(key), start_(start), blockSize_(blockSize) {}
    uint32_t key_;
    uint64_t start_;
    uint32_t blockSize_;  // 0: a .MB
};

}  // namespace pdx::crypt
