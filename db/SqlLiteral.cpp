// The literals of SqlLiteral.h.

#include "db/SqlLiteral.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "db/Printable.h"

namespace db {

namespace {
std::string hexOf(std::string_view bytes) {
    std::string out = "X'";
    appendHex(out, bytes);
    return out + "'";
}

std::string realLiteral(double d) {
    // SQLite reads a literal too large for a double as an infinity.
    if (std::isinf(d))
        return d > 0 ? "9e999" : "-9e999";
    char buf[40];
    // The fewest digits that read back as the same double; 17 always do.
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, d);
        if (std::strtod(buf, nullptr) == d)
            break;
    }
    std::string out = buf;
    if (out.find_first_of(".e") == std::string::npos)
        out += ".0";
    return out;
}
} // namespace

std::string sqlLiteral(const ValueView& value) {
    switch (value.kind()) {
    case Value::Kind::Null:
        return "NULL";
    case Value::Kind::Integer: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%" PRId64, value.asInteger());
        return buf;
    }
    case Value::Kind::Real:
        return realLiteral(value.asReal());
    case Value::Kind::Blob:
        return hexOf(value.bytes());
    case Value::Kind::Text:
        break;
    }
    const std::string_view bytes = value.bytes();
    // What printableText leaves as it is can stand between quotes on one line of a terminal.
    if (printableText(bytes) != bytes)
        return "CAST(" + hexOf(bytes) + " AS TEXT)";
    std::string out = "'";
    for (const char c : bytes) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

bool looksLikeSqlLiteral(const std::string& line) {
    if (line == "NULL" || line.starts_with('\'') || line.starts_with("X'") ||
        line.starts_with("CAST("))
        return true;
    // A number as written above: -?digits[.digits][e[+-]digits]
    std::size_t i = line.starts_with('-') ? 1 : 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9')
            ++i;
        return i > from;
    };
    if (!digits())
        return false;
    if (i < line.size() && line[i] == '.' && (++i, !digits()))
        return false;
    if (i < line.size() && line[i] == 'e') {
        ++i;
        if (i < line.size() && (line[i] == '+' || line[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == line.size();
}

} // namespace db
