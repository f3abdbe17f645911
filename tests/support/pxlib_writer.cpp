/*
 * Creates a table file from column descriptions and rows of optional text values, using pxlib to
 * write it. createWithPxlib checks the rows first, then creates the file, encodes each row into
 * one reused record buffer and appends it. The code page is patched into the header last, after
 * pxlib has closed the file. Failures are thrown with the messages pxlib has reported so far.
 */
#include "support/pxlib_writer.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "support/temp_dir.h"

extern "C" {
#include <paradox.h>
}

namespace pdxtest {
namespace {

void collect(pxdoc_t*, int, const char* msg, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(msg ? msg : "");
}

// Releases the document when a step throws. The open flag limits PX_close to the time between a
// successful create and the explicit close.
struct Doc {
    pxdoc_t* p = nullptr;
    bool open = false;
    ~Doc() {
        if (!p) return;
        if (open) PX_close(p);
        PX_delete(p);
    }
};

constexpr uint64_t kCodePageOffset = 0x6A;

}  // namespace

void createWithPxlib(const std::filesystem::path& db, const std::vector<PxColumn>& columns,
                     const std::vector<PxRow>& rows, int codePage) {
    std::vector<std::string> messages;
    auto fail = [&](const std::string& what) {
        std::string text = db.string() + ": " + what;
        for (const auto& m : messages) text += "; " + m;
        throw std::runtime_error(text);
    };
    // Checked before the file is created, so bad rows leave nothing on disk. The Alpha limit is in
    // bytes, not characters, and a value that fills the field exactly is accepted.
    for (const auto& row : rows) {
        if (row.size() != columns.size()) fail("a row has " + std::to_string(row.size()) + " values");
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].type == pxfAlpha && row[i] && row[i]->size() > size_t(columns[i].size))
                fail("value of " + std::to_string(row[i]->size()) + " bytes for a " + std::to_string(columns[i].size) +
                     "-byte Alpha field");
        }
    }

    PX_boot();
    Doc doc;
    doc.p = PX_new3(collect, nullptr, nullptr, nullptr, &messages);
    if (!doc.p) fail("PX_new3 failed");
    // pxlib owns the field array from here on and frees it with the document.
    auto* fields = static_cast<pxfield_t*>(doc.p->malloc(doc.p, columns.size() * sizeof(pxfield_t), "fields"));
    for (size_t i = 0; i < columns.size(); ++i) {
        // The names are allocated through the document as well, because pxlib frees them together
        // with the array.
        fields[i].px_fname = PX_strdup(doc.p, columns[i].name.c_str());
        fields[i].px_ftype = char(columns[i].type);
        fields[i].px_flen = columns[i].size;
        fields[i].px_fdc = 0;
    }
    if (PX_create_file(doc.p, fields, int(columns.size()), db.c_str(), pxfFileTypNonIndexDB) < 0)
        fail("PX_create_file failed");
    doc.open = true;

    std::vector<int> offsets;
    int recordSize = 0;
    for (const auto& c : columns) {
        offsets.push_back(recordSize);
        recordSize += c.size;
    }
    std::vector<char> buf(size_t(recordSize) + 1);
    for (const auto& row : rows) {
        // Clears the previous row's data. A missing value is then skipped and its field stays all
        // zero bytes, which is how NULL is stored.
        std::memset(buf.data(), 0, buf.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            if (!row[i]) continue;
            char* p = buf.data() + offsets[i];
            const std::string& v = *row[i];
            const int len = columns[i].size;
            switch (columns[i].type) {
                case pxfAlpha: {
                    std::string copy = v;  // pxlib wants a NUL-terminated string
                    PX_put_data_alpha(doc.p, p, len, copy.data());
                    break;
                }
                case pxfShort:
                    PX_put_data_short(doc.p, p, len, short(std::stoi(v)));
                    break;
                case pxfLong:
                // A date shares the integer path, so its text must be the day number, with "1" for
                // 0001-01-01, and not a formatted date.
                case pxfDate:
                    PX_put_data_long(doc.p, p, len, std::stoi(v));
                    break;
                case pxfNumber:
                    PX_put_data_double(doc.p, p, len, std::stod(v));
                    break;
                default:
                    // Reached only for a value that is present; a column of another type is not
                    // refused here while its cells are NULL.
                    fail("type " + std::to_string(columns[i].type) + " is not written by this helper");
            }
        }
        if (PX_put_record(doc.p, buf.data()) < 0) fail("PX_put_record failed");
    }
    // Closed before the patch so that pxlib cannot write the header over it afterwards. Clearing
    // the flag keeps the destructor from closing a second time.
    PX_close(doc.p);
    doc.open = false;
    // pxlib writes its own code page (1252); set the one asked for.
    patchLe16(db, kCodePageOffset, uint16_t(codePage));
}

}  // namespace pdxtest
