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

namespace pdx::crypt {

constexpr size_t kChunk = 256;

// `size` is a multiple of kChunk (block sizes and .MB units are).
void decryptDbBlock(uint8_t* data, size_t size, uint32_t key, uint32_t blockNumber);
void encryptDbBlock(uint8_t* data, size_t size, uint32_t key, uint32_t blockNumber);
void decryptMb(uint8_t* data, size_t size, uint32_t key);
void encryptMb(uint8_t* data, size_t size, uint32_t key);

}  // namespace pdx::crypt
