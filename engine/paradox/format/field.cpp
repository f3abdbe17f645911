#include "engine/paradox/format/field.h"

namespace pdx {
namespace {

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameAsciiCaseless(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

}  // namespace

bool isKnownFieldType(uint8_t code) {
    switch (static_cast<FieldType>(code)) {
        case FieldType::Alpha:
        case FieldType::Date:
        case FieldType::Short:
        case FieldType::Long:
        case FieldType::Currency:
        case FieldType::Number:
        case FieldType::Logical:
        case FieldType::Memo:
        case FieldType::Binary:
        case FieldType::FormattedMemo:
        case FieldType::Ole:
        case FieldType::Graphic:
        case FieldType::Time:
        case FieldType::Timestamp:
        case FieldType::AutoIncrement:
        case FieldType::Bcd:
        case FieldType::Bytes:
            return true;
    }
    return false;
}

bool isBlobType(FieldType t) {
    switch (t) {
        case FieldType::Memo:
        case FieldType::Binary:
        case FieldType::FormattedMemo:
        case FieldType::Ole:
        case FieldType::Graphic:
            return true;
        default:
            return false;
    }
}

const char* fieldTypeName(FieldType t) {
    switch (t) {
        case FieldType::Alpha:
            return "Alpha";
        case FieldType::Date:
            return "Date";
        case FieldType::Short:
            return "Short";
        case FieldType::Long:
            return "Long";
        case FieldType::Currency:
            return "Currency";
        case FieldType::Number:
            return "Number";
        case FieldType::Logical:
            return "Logical";
        case FieldType::Memo:
            return "Memo";
        case FieldType::Binary:
            return "Binary";
        case FieldType::FormattedMemo:
            return "FormattedMemo";
        case FieldType::Ole:
            return "OLE";
        case FieldType::Graphic:
            return "Graphic";
        case FieldType::Time:
            return "Time";
        case FieldType::Timestamp:
            return "Timestamp";
        case FieldType::AutoIncrement:
            return "AutoIncrement";
        case FieldType::Bcd:
            return "BCD";
        case FieldType::Bytes:
            return "Bytes";
    }
    return "Unknown";
}

int Field::leaderSize() const {
    return isBlobType(type) ? sizeByte - blobtail::Size : 0;
}

int Field::width() const {
    switch (type) {
        case FieldType::Date:
        case FieldType::Long:
        case FieldType::Time:
        case FieldType::AutoIncrement:
            return 4;
        case FieldType::Short:
            return 2;
        case FieldType::Currency:
        case FieldType::Number:
        case FieldType::Timestamp:
            return 8;
        case FieldType::Logical:
            return 1;
        case FieldType::Bcd:
            return 17;
        default:
            // Alpha, Bytes and the blobs carry their width in the size byte.
            return sizeByte;
    }
}

int Schema::recordSize() const {
    int size = 0;
    for (const Field& f : fields) size += f.width();
    return size;
}

std::vector<int> Schema::offsets() const {
    std::vector<int> result;
    result.reserve(fields.size());
    int at = 0;
    for (const Field& f : fields) {
        result.push_back(at);
        at += f.width();
    }
    return result;
}

int Schema::indexOf(const std::string& name) const {
    for (size_t i = 0; i < fields.size(); ++i)
        if (sameAsciiCaseless(fields[i].name, name)) return static_cast<int>(i);
    return -1;
}

}  // namespace pdx
