#pragma once
// Conversion between a table's code page and UTF-8 (iconv).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pdx::text {

// What stands for each byte a code page does not decode, in text shown as far as it decodes.
constexpr const char* kUndecodableMark = "\u3013";  // 〓, the geta mark

// HP Roman-8 under its IBM number; Paradox stores 0 for it and names the sort order BLROM800.
constexpr int kHpRoman8 = 1051;

// The iconv name for a Paradox code page number. Code page 0 (none stored) reads as 437.
std::string iconvName(int codePage);

// True when iconv knows the code page.
bool isSupportedCodePage(int codePage);

// A character that a code page holds only as another one: code page 932 writes 〜 (U+301C)
// with the bytes of ～ (U+FF5E), which read back as ～. Storing the form instead is the user's
// choice; the engine itself refuses the character (Codec::fromUtf8).
struct CodePageForm {
    std::string character;  // as typed, UTF-8
    std::string form;       // what the code page keeps of it, UTF-8
};

// The characters of `utf8` that `codePage` holds only as another one, each once, in the order
// they first occur. Characters the code page would give back as an ASCII character (¥ as \,
// ‾ as ~) are not among them: those change what the text says, and stay refused.
std::vector<CodePageForm> codePageForms(int codePage, std::string_view utf8);
// `utf8` with each of those characters replaced by its form.
std::string withCodePageForms(int codePage, std::string_view utf8);

// One code page, both directions. Not thread-safe: one Codec per thread.
class Codec {
public:
    // Throws pdx::Error when iconv does not know the code page.
    explicit Codec(int codePage);
    ~Codec();
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    int codePage() const { return codePage_; }
    // Whether pure ASCII bytes are their own UTF-8 in this code page (toUtf8 gives them back as
    // they are).
    bool keepsAscii() const { return asciiAsIs_; }

    // Bytes in the code page -> UTF-8. Throws pdx::FormatError on bytes the code page
    // does not define.
    std::string toUtf8(std::string_view bytes) const;
    // UTF-8 -> code page bytes. Throws pdx::ValueError naming the first character the
    // code page cannot hold or would give back as another one (and on invalid UTF-8).
    std::string fromUtf8(std::string_view utf8) const;
    // Like toUtf8 but never fails: undecodable bytes become U+FFFD. Used where the text is
    // only shown (field names of damaged tables).
    std::string toUtf8Lossy(std::string_view bytes) const;
    // Like toUtf8Lossy, with kUndecodableMark for each byte that does not decode; `marks`
    // (when given) gets how many there are.
    std::string toUtf8Marked(std::string_view bytes, size_t* marks = nullptr) const;

private:
    [[noreturn]] void refuseChanged(std::string_view utf8) const;

    struct Impl;
    int codePage_;
    // Whether bytes 0x00-0x7F stand for the same ASCII characters both ways, so that pure
    // ASCII text needs no conversion.
    bool asciiAsIs_ = false;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pdx::text
