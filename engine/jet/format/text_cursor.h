/*
 * Walks over a text view with a single position that moves only when a read succeeds, so a caller
 * can try one shape and then another from the same place. The viewed text must outlive the cursor.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace pdx::sql {

// Reads small fixed shapes (digits, separators, words) from left to right.
class TextCursor {
public:
    explicit TextCursor(std::string_view text) : text_(text) {}

    bool done() const { return pos_ == text_.size(); }
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    // Between minDigits and maxDigits decimal digits; count receives how many were read.
    std::optional<int> digits(std::size_t minDigits, std::size_t maxDigits, std::size_t* count = nullptr) {
        // Stopping at maxDigits lets "20240131" be read as 4, 2 and 2 digits. On too few digits
        // the position is restored, though count still tells how many were seen. A maxDigits above
        // 9 could overflow the int.
        std::size_t start = pos_;
        int value = 0;
        while (pos_ < text_.size() && pos_ - start < maxDigits && text_[pos_] >= '0' && text_[pos_] <= '9')
            value = value * 10 + (text_[pos_++] - '0');
        if (count) *count = pos_ - start;
        if (pos_ - start < minDigits) {
            pos_ = start;
            return std::nullopt;
        }
        return value;
    }

    bool take(char c) {
        // The done() test keeps take('\0') from matching peek's end marker and stepping past the
        // end.
        if (peek() != c || done()) return false;
        ++pos_;
        return true;
    }

    // ASCII letters compared without case.
    bool takeWord(std::string_view word) {
        if (text_.size() - pos_ < word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            char c = text_[pos_ + i];
            // Only the text is raised to capitals, so word must be given in capitals.
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != word[i]) return false;
        }
        pos_ += word.size();
        return true;
    }

    void skipSpaces() {
        while (peek() == ' ' || peek() == '\t') ++pos_;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace pdx::sql
