#include "sql_parameters.h"

namespace pdx::db {
namespace {

bool endsName(char c) {
    return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n';
}
bool isQuote(char c) {
    return c == '\'' || c == '"' || c == '`';
}

}  // namespace

ScannedSql scanParameters(std::string_view sql) {
    ScannedSql out;
    char openQuote = 0;  // the quote that opened the literal we are in, or 0
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (openQuote) {
            // A doubled quote inside closes and reopens, which leaves us inside as before.
            if (c == openQuote) openQuote = 0;
            out.engineText += c;
            ++i;
        } else if (isQuote(c)) {
            openQuote = c;
            out.engineText += c;
            ++i;
        } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
            out.engineText += ':';
            i += 2;
        } else if (c == ':') {
            size_t end = i + 1;
            while (end < sql.size() && !endsName(sql[end])) ++end;
            out.parameters.emplace_back(sql.substr(i + 1, end - i - 1));
            out.engineText += '?';
            i = end;
        } else {
            out.engineText += c;
            ++i;
        }
    }
    return out;
}

}  // namespace pdx::db
