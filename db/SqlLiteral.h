// A value as an exact line of SQL, and the test of such a line. Pure functions: two different
// values never give the same text.

#pragma once

#include <string>

#include "db/Value.h"

namespace db {

// The value as one line of SQL that gives it back exactly (`SELECT <line>` yields the same
// kind and the same bytes), so that two different values never share a line:
// - NULL;
// - an integer in decimal;
// - a real with enough digits to read back as the same double, always with a point or an
//   exponent so that it is never read as an integer (7.0, 1.5, 1e+20), 9e999 / -9e999 for the
//   infinities;
// - a blob as X'hex';
// - a text as 'text' with each ' doubled, or, when it holds a control byte (a line break among
//   them), DEL, a C1 control or bytes that are not valid UTF-8, as CAST(X'hex' AS TEXT).
std::string sqlLiteral(const ValueView& value);
inline std::string sqlLiteral(const Value& value) {
    return sqlLiteral(value.view());
}

// Whether the line has the shape of one that sqlLiteral writes (quoted text, a blob, a cast, a
// number or NULL), as opposed to a bare word.
bool looksLikeSqlLiteral(const std::string& line);

} // namespace db
