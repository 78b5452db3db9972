// Bytes made safe to show on one line: the escaping every shown name from elsewhere goes
// through. Pure functions of their input.

#pragma once

#include <string>
#include <string_view>

namespace db {

// The bytes as text that is safe to show on one line of a terminal or a box: valid UTF-8 stays
// as it is, except a backslash, which becomes \\; line breaks and tabs become \n \r \t; every
// other control byte, DEL, each C1 control and each byte that is not part of valid UTF-8
// becomes \xNN (lower-case hex). Two different inputs never give the same text.
std::string printable(std::string_view bytes);

// The same, but a backslash stays as it is: for a text that may already hold names made
// printable, such as an error's description, which must come out safe without being escaped a
// second time. Not reversible.
std::string printableText(std::string_view text);

// Appends the two lower-case hex digits of each byte.
void appendHex(std::string& out, std::string_view bytes);

} // namespace db
