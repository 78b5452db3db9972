// The literals of SqlLiteral.h.

#include "db/SqlLiteral.h"

#include <charconv>
#include <cmath>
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
    char* end = buf;
    // 15 digits where they read back as the same double, else the fewest more; 17 always do.
    // In the C locale's form whatever the user's, so that a comma never splits the line.
    for (int digits = 15; digits <= 17; ++digits) {
        end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, digits).ptr;
        double back = 0;
        std::from_chars(buf, end, back);
        if (back == d)
            break;
    }
    std::string out(buf, end);
    if (out.find_first_of(".e") == std::string::npos)
        out += ".0";
    return out;
}
} // namespace

std::string sqlLiteral(const ValueView& value) {
    switch (value.kind()) {
    case Value::Kind::Null:
        return "NULL";
    case Value::Kind::Integer:
        return std::to_string(value.asInteger());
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

std::string quotedIdentifier(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string quotedIdentifiers(const std::vector<std::string>& names, std::string_view prefix) {
    std::vector<std::string> quoted;
    quoted.reserve(names.size());
    for (const std::string& name : names)
        quoted.push_back(std::string(prefix) + quotedIdentifier(name));
    return joined(quoted);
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
