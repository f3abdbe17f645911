/*
 * Turns text of the form key=value;key=value into an ordered list of items and back again. Parsing
 * walks the text once with a single position, trims keys and unquoted values, unescapes quoted
 * values, and stores each pair through the same setter that callers use. Lookup, replacement and
 * removal compare keys without regard to ASCII case. Malformed input raises DbError giving the
 * position, while writing adds quotes just where a value would otherwise read back differently.
 */
#include "connection_string.h"

#include <algorithm>

#include "database/db_error.h"

namespace pdx::db {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

char lower(char c) {
    // Folds A to Z only, whatever the locale, so the bytes of non-ASCII characters pass unchanged.
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

[[noreturn]] void malformed(std::string_view text, size_t at, const char* what) {
    throw DbError("接続文字列の形式が正しくありません（" + std::to_string(at + 1) + " 文字目、" + what +
                  "）: " + std::string(text));
}

// Reads a quoted value starting at text[pos] (the quote); leaves pos after the closing quote.
std::string quotedValue(std::string_view text, size_t& pos) {
    const char quote = text[pos];
    // Keeps the position of the opening quote, so that an unclosed value is reported where it
    // began.
    const size_t start = pos++;
    std::string value;
    for (;;) {
        if (pos >= text.size()) malformed(text, start, "引用符が閉じていません");
        if (text[pos] == quote) {
            // A doubled quote stands for one literal quote: "a""b" gives a"b. A single one ends
            // the value.
            if (pos + 1 < text.size() && text[pos + 1] == quote) {
                value += quote;
                pos += 2;
                continue;
            }
            ++pos;
            return value;
        }
        value += text[pos++];
    }
}

// A value that must be quoted to read back the same: one holding the separator, a quote at
// its start, or spaces that trimming would lose.
bool needsQuotes(std::string_view v) {
    // Must come first, as front() and back() need a non-empty view. An empty value is written as
    // key= and reads back empty.
    if (v.empty()) return false;
    return v.find(';') != std::string_view::npos || v.front() == '"' || v.front() == '\'' || isSpace(v.front()) ||
           isSpace(v.back());
}

std::string quoted(std::string_view v) {
    std::string s = "\"";
    for (char c : v) s += c == '"' ? std::string("\"\"") : std::string(1, c);
    return s + "\"";
}

}  // namespace

bool sameKey(std::string_view a, std::string_view b) {
    // The size test also keeps std::equal from reading past the end of b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

ConnectionString ConnectionString::parse(std::string_view text) {
    ConnectionString result;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t itemStart = pos;
        // Whichever comes first decides: a ';' or the end of the text before any '=' means an item
        // without a key, so ";;A=1" is accepted.
        const size_t end = text.find_first_of(";=", pos);
        if (end == std::string_view::npos || text[end] == ';') {
            // Only an empty item may stand without '='.
            std::string_view lone =
                trimmed(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
            if (!lone.empty()) malformed(text, itemStart, "= がありません");
            pos = end == std::string_view::npos ? text.size() : end + 1;
            continue;
        }
        std::string_view key = trimmed(text.substr(pos, end - pos));
        if (key.empty()) malformed(text, itemStart, "キーがありません");
        pos = end + 1;
        while (pos < text.size() && isSpace(text[pos])) ++pos;
        std::string value;
        if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
            value = quotedValue(text, pos);
            while (pos < text.size() && isSpace(text[pos])) ++pos;
            if (pos < text.size() && text[pos] != ';') malformed(text, pos, "引用符の後に余分な文字があります");
        } else {
            // npos is the largest size_t, so min turns a missing ';' into the end of the text. A
            // later '=' stays in the value: A=b=c gives b=c.
            const size_t stop = std::min(text.find(';', pos), text.size());
            value = std::string(trimmed(text.substr(pos, stop - pos)));
            pos = stop;
        }
        if (pos < text.size()) ++pos;  // the ';'
        result.set(key, std::move(value));
    }
    return result;
}

std::optional<std::string> ConnectionString::find(std::string_view key) const {
    for (const auto& item : items_)
        if (sameKey(item.key, key)) return item.value;
    return std::nullopt;
}

void ConnectionString::set(std::string_view key, std::string value) {
    // A repeated key keeps its first place and spelling but takes the last value: A=1;B=2;a=3
    // becomes A=3;B=2.
    for (auto& item : items_)
        if (sameKey(item.key, key)) {
            item.value = std::move(value);
            return;
        }
    items_.push_back({std::string(key), std::move(value)});
}

void ConnectionString::remove(std::string_view key) {
    std::erase_if(items_, [&](const ConnectionItem& item) { return sameKey(item.key, key); });
}

std::string ConnectionString::text() const {
    std::string s;
    for (const auto& item : items_) {
        if (!s.empty()) s += ';';
        s += item.key + "=" + (needsQuotes(item.value) ? quoted(item.value) : item.value);
    }
    return s;
}

}  // namespace pdx::db
