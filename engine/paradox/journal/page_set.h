#pragma once
// The page numbers of a file that a transaction changed: one bit a page, so that a change of
// any size takes little memory, walked a word at a time, so that a commit of a few pages of a
// big file does not visit every page of it.
#include <bit>
#include <cstdint>
#include <vector>

namespace pdx {

class PageSet {
public:
    static constexpr uint64_t kNone = ~uint64_t{0};

    bool contains(uint64_t page) const {
        const uint64_t w = page / 64;
        return w < words_.size() && (words_[w] >> (page % 64) & 1) != 0;
    }
    uint64_t count() const { return count_; }

    void insert(uint64_t page) {
        const uint64_t w = page / 64;
        if (w >= words_.size()) words_.resize(size_t(w) + 1);
        const uint64_t bit = uint64_t{1} << (page % 64);
        if (words_[w] & bit) return;
        words_[w] |= bit;
        ++count_;
    }
    void erase(uint64_t page) {
        if (!contains(page)) return;
        words_[page / 64] &= ~(uint64_t{1} << (page % 64));
        --count_;
    }
    // Removes every page from `first` on.
    void eraseFrom(uint64_t first) {
        for (uint64_t page = next(first); page != kNone; page = next(page + 1)) erase(page);
    }
    void clear() {
        words_.clear();
        count_ = 0;
    }

    // The lowest page at or after `page`, kNone when there is none.
    uint64_t next(uint64_t page) const {
        uint64_t w = page / 64;
        if (w >= words_.size()) return kNone;
        uint64_t bits = words_[w] & (~uint64_t{0} << (page % 64));
        while (bits == 0) {
            if (++w == words_.size()) return kNone;
            bits = words_[w];
        }
        return w * 64 + uint64_t(std::countr_zero(bits));
    }

private:
    std::vector<uint64_t> words_;
    uint64_t count_ = 0;
};

}  // namespace pdx
