#pragma once

#include <string>
#include <string_view>

namespace db {

// The bytes as text that is safe to show on one line of a terminal or a box: valid UTF-8 stays
// as it is, except a backslash, which becomes \\; line breaks and tabs become \n \r \t; every
// other control byte, DEL, each C1 control and each byte that is not part of valid UTF-8
// becomes \xNN (lower-case hex). Two different inputs never give the same text.
std::string printable(std::string_view bytes);

} // namespace db
