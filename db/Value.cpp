// Value and ValueView: copies and comparisons by storage class.

#include "db/Value.h"

#include <cmath>
#include <utility>

namespace db {

Value Value::text(std::string v) {
    Value r;
    r.kind_ = Kind::Text;
    r.bytes_ = std::move(v);
    return r;
}

// Copies every field whatever the kind, so the result's view() compares equal to v; the bytes get
// storage of their own.
Value Value::of(const ValueView& v) {
    Value r;
    r.kind_ = v.kind();
    r.integer_ = v.asInteger();
    r.real_ = v.asReal();
    r.bytes_ = std::string(v.bytes());
    return r;
}

bool ValueView::operator==(const ValueView& other) const noexcept {
    if (kind_ != other.kind_)
        return false;
    switch (kind_) {
    case Kind::Null:
        return true;
    case Kind::Integer:
        return integer_ == other.integer_;
    case Kind::Real:
        // NaN equals nothing under IEEE rules, itself included; counting two NaNs as equal lets
        // such a value match its own copy.
        return real_ == other.real_ || (std::isnan(real_) && std::isnan(other.real_));
    case Kind::Text:
    case Kind::Blob:
        return bytes_ == other.bytes_;
    }
    return false;
}

namespace {
int rank(Value::Kind k) {
    switch (k) {
    case Value::Kind::Null:
        return 0;
    case Value::Kind::Integer:
    // Integers and reals share a rank, so 2 and 2.5 are ordered by size, not by kind.
    case Value::Kind::Real:
        return 1;
    case Value::Kind::Text:
        return 2;
    case Value::Kind::Blob:
        return 3;
    }
    return 0;
}

std::strong_ordering compareNumbers(const ValueView& a, const ValueView& b) {
    using K = Value::Kind;
    // Two integers stay 64-bit: as doubles, 9007199254740992 and 9007199254740993 would come out
    // equal.
    if (a.kind() == K::Integer && b.kind() == K::Integer)
        return a.asInteger() <=> b.asInteger();
    const double x = a.kind() == K::Integer ? static_cast<double>(a.asInteger()) : a.asReal();
    const double y = b.kind() == K::Integer ? static_cast<double>(b.asInteger()) : b.asReal();
    if (x < y)
        return std::strong_ordering::less;
    if (x > y)
        return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}
} // namespace

// Different ranks settle the order alone, so integer 900 precedes text "1". Equality is looser
// here than in operator==: integer 1 and real 1.0 compare equal.
std::strong_ordering ValueView::compare(const ValueView& a, const ValueView& b) noexcept {
    const int ra = rank(a.kind_), rb = rank(b.kind_);
    if (ra != rb)
        return ra <=> rb;
    if (ra == 0)
        return std::strong_ordering::equal;
    if (ra == 1)
        return compareNumbers(a, b);
    // When one is a prefix of the other, the shorter sorts first: "ab" before "abc".
    const int c = a.bytes_.compare(b.bytes_); // char_traits<char> compares as unsigned bytes
    return c <=> 0;
}

} // namespace db
