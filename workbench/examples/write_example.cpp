// Writes an example statement into the default SQL folder the way the window saves a file:
//   write_example cp932|utf8 SOURCE TARGET
// SOURCE is UTF-8 text with LF line breaks, as kept in the repository; TARGET gets CR LF breaks
// in the named encoding (UTF-8 with its mark).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "workbench/sql_workbench.h"

int main(int argc, char** argv) {
    using pdx::workbench::SqlFileEncoding;
    if (argc != 4) {
        std::fputs("usage: write_example cp932|utf8 SOURCE TARGET\n", stderr);
        return 2;
    }
    const std::string encodingName = argv[1];
    if (encodingName != "cp932" && encodingName != "utf8") {
        std::fprintf(stderr, "write_example: unknown encoding %s\n", argv[1]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream source;
    source << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "write_example: cannot read %s\n", argv[2]);
        return 1;
    }
    try {
        const std::string text = pdx::workbench::editorTextFromWidget(source.str());
        pdx::workbench::writeSqlFile(argv[3], text,
                                     encodingName == "utf8" ? SqlFileEncoding::Utf8 : SqlFileEncoding::Cp932);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_example: %s\n", e.what());
        return 1;
    }
    return 0;
}
