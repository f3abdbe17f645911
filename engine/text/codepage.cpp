#include "codepage.h"

#include <iconv.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <span>

#include "engine/error.h"
#include "utf8.h"

namespace pdx::text {
namespace {

const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);

std::string hexCodePoint(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

const size_t kDone = std::string_view::npos;

// Converts `in`, appending to `out`. Returns kDone, or the offset of the first byte iconv
// refused (everything before it is in `out`).
size_t convert(iconv_t cd, std::string_view in, std::string& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a previous failure may have left shift state
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    std::string chunk(in.size() * 4 + 16, '\0');
    while (true) {
        char* dst = chunk.data();
        size_t dstLeft = chunk.size();
        size_t rc = iconv(cd, srcLeft ? &src : nullptr, srcLeft ? &srcLeft : nullptr, &dst, &dstLeft);
        out.append(chunk.data(), chunk.size() - dstLeft);
        if (rc != static_cast<size_t>(-1)) {
            if (srcLeft == 0) return kDone;
            continue;
        }
        if (errno == E2BIG) continue;
        // EILSEQ: a byte or character the other side lacks; EINVAL: input cut mid-sequence.
        return static_cast<size_t>(src - in.data());
    }
}

bool pureAscii(std::string_view s) {
    unsigned char any = 0;
    for (char c : s) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// Code page 932 maps these JIS characters to the vendor characters at the same places (its
// own reading of those bytes); iconv writes each with the bytes of its form.
const CodePageForm kCp932Forms[] = {
    {"\u301C", "\uFF5E"},  // 〜 wave dash           -> ～ fullwidth tilde
    {"\u2212", "\uFF0D"},  // − minus sign          -> － fullwidth hyphen-minus
    {"\u2016", "\u2225"},  // ‖ double vertical line -> ∥ parallel to
    {"\u2014", "\u2015"},  // — em dash             -> ― horizontal bar
    {"\u00A2", "\uFFE0"},  // ¢ cent sign           -> ￠ fullwidth cent sign
    {"\u00A3", "\uFFE1"},  // £ pound sign          -> ￡ fullwidth pound sign
    {"\u00AC", "\uFFE2"},  // ¬ not sign            -> ￢ fullwidth not sign
};

std::span<const CodePageForm> formsOf(int codePage) {
    if (codePage == 932) return kCp932Forms;
    return {};
}

}  // namespace

std::vector<CodePageForm> codePageForms(int codePage, std::string_view utf8) {
    std::vector<CodePageForm> found;
    const auto forms = formsOf(codePage);
    if (forms.empty() || pureAscii(utf8)) return found;
    // In the order of first occurrence: position of each, then sorted.
    std::vector<std::pair<size_t, const CodePageForm*>> at;
    for (const CodePageForm& f : forms)
        if (size_t pos = utf8.find(f.character); pos != std::string_view::npos) at.push_back({pos, &f});
    std::sort(at.begin(), at.end());
    for (const auto& [pos, f] : at) found.push_back(*f);
    return found;
}

std::string withCodePageForms(int codePage, std::string_view utf8) {
    std::string out(utf8);
    for (const CodePageForm& f : codePageForms(codePage, utf8))
        for (size_t pos = 0; (pos = out.find(f.character, pos)) != std::string::npos; pos += f.form.size())
            out.replace(pos, f.character.size(), f.form);
    return out;
}

std::string iconvName(int codePage) {
    // 3.x tables store no code page; the DOS code page of the time is the safest reading.
    if (codePage == 0) return "CP437";
    if (codePage == kHpRoman8) return "HP-ROMAN8";
    return "CP" + std::to_string(codePage);
}

bool isSupportedCodePage(int codePage) {
    std::string name = iconvName(codePage);
    iconv_t a = iconv_open("UTF-8", name.c_str());
    iconv_t b = iconv_open(name.c_str(), "UTF-8");
    bool ok = a != kNoHandle && b != kNoHandle;
    if (a != kNoHandle) iconv_close(a);
    if (b != kNoHandle) iconv_close(b);
    return ok;
}

struct Codec::Impl {
    iconv_t decoder = kNoHandle;  // code page -> UTF-8
    iconv_t encoder = kNoHandle;  // UTF-8 -> code page

    ~Impl() {
        if (decoder != kNoHandle) iconv_close(decoder);
        if (encoder != kNoHandle) iconv_close(encoder);
    }
};

Codec::Codec(int codePage) : codePage_(codePage), impl_(std::make_unique<Impl>()) {
    std::string name = iconvName(codePage);
    impl_->decoder = iconv_open("UTF-8", name.c_str());
    impl_->encoder = iconv_open(name.c_str(), "UTF-8");
    if (impl_->decoder == kNoHandle || impl_->encoder == kNoHandle)
        throw Error("コードページ " + std::to_string(codePage) + " には対応していません（iconv に " + name +
                    " がありません）");
    std::string ascii(0x80, '\0'), decoded, encoded;
    for (int c = 0; c < 0x80; ++c) ascii[size_t(c)] = char(c);
    asciiAsIs_ = convert(impl_->decoder, ascii, decoded) == kDone && decoded == ascii &&
                 convert(impl_->encoder, ascii, encoded) == kDone && encoded == ascii;
}

Codec::~Codec() = default;

std::string Codec::toUtf8(std::string_view bytes) const {
    if (asciiAsIs_ && pureAscii(bytes)) return std::string(bytes);
    std::string out;
    size_t stop = convert(impl_->decoder, bytes, out);
    if (stop != kDone) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(bytes[stop]));
        throw FormatError("文字列がコードページ " + std::to_string(codePage_) + " として正しくありません（オフセット " +
                          std::to_string(stop) + " のバイト " + hex + "）");
    }
    return out;
}

std::string Codec::fromUtf8(std::string_view utf8) const {
    if (asciiAsIs_ && pureAscii(utf8)) return std::string(utf8);
    // Checked first so that iconv's refusals below can only mean "not in this code page".
    size_t bad = firstInvalidUtf8(utf8);
    if (bad != std::string_view::npos)
        throw ValueError("文字列が正しい UTF-8 ではありません（バイト位置 " + std::to_string(bad) + "）");
    std::string out;
    size_t stop = convert(impl_->encoder, utf8, out);
    if (stop != kDone) {
        char32_t cp = 0;
        size_t len = utf8Sequence(utf8, stop, cp);
        throw ValueError("文字「" + std::string(utf8.substr(stop, len)) + "」(" + hexCodePoint(cp) +
                         ") はコードページ " + std::to_string(codePage_) + " にありません");
    }
    // iconv writes some characters as a look-alike of the code page (code page 932 turns ¥
    // into the byte of \, and 〜 into the byte of ～); reading that back would give a different
    // character, so only text that comes back unchanged is written.
    std::string back;
    if (convert(impl_->decoder, out, back) != kDone || back != utf8) refuseChanged(utf8);
    return out;
}

void Codec::refuseChanged(std::string_view utf8) const {
    char32_t cp = 0;
    for (size_t i = 0, len; i < utf8.size(); i += len) {
        len = utf8Sequence(utf8, i, cp);
        const std::string_view one = utf8.substr(i, len);
        std::string bytes, back;
        if (convert(impl_->encoder, one, bytes) == kDone && convert(impl_->decoder, bytes, back) == kDone &&
            back == one)
            continue;
        throw ValueError("文字「" + std::string(one) + "」(" + hexCodePoint(cp) + ") はコードページ " +
                         std::to_string(codePage_) + " に書くと「" + back + "」に変わるため書き込めません");
    }
    throw ValueError("文字列がコードページ " + std::to_string(codePage_) + " で元のとおりに戻りません");
}

std::string Codec::toUtf8Lossy(std::string_view bytes) const {
    if (asciiAsIs_ && pureAscii(bytes)) return std::string(bytes);
    std::string out;
    while (true) {
        size_t stop = convert(impl_->decoder, bytes, out);
        if (stop == kDone) return out;
        out += "\xEF\xBF\xBD";
        bytes.remove_prefix(stop + 1);
    }
}

std::string Codec::toUtf8Marked(std::string_view bytes, size_t* marks) const {
    size_t count = 0;
    std::string out;
    if (!asciiAsIs_ || !pureAscii(bytes)) {
        // One byte at a time past each refusal: a lead byte without its trail is one mark, and
        // the byte after it gets its own chance.
        for (size_t stop; (stop = convert(impl_->decoder, bytes, out)) != kDone; ++count) {
            out += kUndecodableMark;
            bytes.remove_prefix(stop + 1);
        }
    } else {
        out.assign(bytes);
    }
    if (marks) *marks = count;
    return out;
}

}  // namespace pdx::text
