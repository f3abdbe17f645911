#include "support/temp_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace pdxtest {

namespace {

std::string baseFor(TempDir::Medium medium) {
    if (medium == TempDir::Medium::Memory && ::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
    return "/tmp";
}

}  // namespace

TempDir::TempDir(std::string_view tag, Medium medium) {
    std::string pattern = baseFor(medium) + "/pdxtest-" + std::string(tag) + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("cannot create " + pattern + ": " + std::strerror(errno));
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + p.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + p.string());
    return bytes;
}

void writeFile(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

void patchBytes(const std::filesystem::path& p, uint64_t offset, std::string_view bytes) {
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    if (!f) throw std::runtime_error("cannot open " + p.string() + " for patching");
    f.seekp(std::streamoff(offset));
    f.write(bytes.data(), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error("cannot patch " + p.string() + " at " + std::to_string(offset));
}

void patchLe16(const std::filesystem::path& p, uint64_t offset, uint16_t v) {
    const char b[2] = {char(v & 0xFF), char(v >> 8)};
    patchBytes(p, offset, std::string_view(b, 2));
}

void patchLe32(const std::filesystem::path& p, uint64_t offset, uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
    patchBytes(p, offset, std::string_view(b, 4));
}

std::string readBytes(const std::filesystem::path& p, uint64_t offset, size_t n) {
    std::ifstream in(p, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::string b(n, '\0');
    in.read(b.data(), std::streamsize(n));
    if (!in)
        throw std::runtime_error("cannot read " + std::to_string(n) + " bytes at " + std::to_string(offset) + " of " +
                                 p.string());
    return b;
}

uint16_t readLe16(const std::filesystem::path& p, uint64_t offset) {
    auto b = readBytes(p, offset, 2);
    return uint16_t(uint8_t(b[0]) | uint8_t(b[1]) << 8);
}

uint32_t readLe32(const std::filesystem::path& p, uint64_t offset) {
    auto b = readBytes(p, offset, 4);
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[size_t(i)]);
    return v;
}

void truncateFile(const std::filesystem::path& p, uint64_t size) {
    std::filesystem::resize_file(p, size);
}

}  // namespace pdxtest
