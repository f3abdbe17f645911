#include "validity_file.h"

#include "engine/paradox/format/bytes.h"
#include "engine/paradox/format/codec.h"
#include "engine/text/codepage.h"

namespace pdxtest {

std::string validityFile(const std::vector<pdx::Field>& fields, const std::vector<ValidityEntry>& entries) {
    std::string b(0x35, '\0');
    b[1] = 0x0B;
    b[2] = char(entries.size());
    for (const auto& e : entries) {
        std::string h(28, '\0');
        h[0] = char(e.field);
        h[1] = char(e.picture.empty() ? 0 : e.picture.size() + 1);
        h[2] = e.required ? 1 : 0;
        auto mark = [&](size_t at, const std::string& v) {
            if (!v.empty()) h[at] = 0x6B;
        };
        mark(0x0C, e.minimum);
        mark(0x10, e.maximum);
        mark(0x14, e.defaultValue);
        mark(0x18, e.picture);
        mark(0x04, e.lookup);
        b += h + e.minimum + e.maximum + e.defaultValue;
        if (!e.lookup.empty()) b += e.lookup + std::string(80 - e.lookup.size(), '\0');
        if (!e.picture.empty()) b += e.picture + '\0';
    }
    uint8_t word[4];
    pdx::putLe32(word, uint32_t(b.size()));
    b.replace(0x09, 4, reinterpret_cast<char*>(word), 4);
    b.replace(0x0D, 4, reinterpret_cast<char*>(word), 4);
    b += char(fields.size());
    b += std::string(5, '\0');
    for (size_t i = 0; i < fields.size(); ++i) b += std::string{char(i + 1), '\0'};
    for (const auto& f : fields) b += std::string{char(f.type), char(f.sizeByte)};
    b += "T.DB" + std::string(75, '\0');
    for (const auto& f : fields) b += f.name + '\0';
    return b;
}

std::string encodedField(const pdx::Field& f, const pdx::Value& v) {
    std::string out(size_t(f.width()), '\0');
    pdx::text::Codec codec(1252);
    pdx::encodeField(f, v, reinterpret_cast<uint8_t*>(out.data()), codec);
    return out;
}

}  // namespace pdxtest
