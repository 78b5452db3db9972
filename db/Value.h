// A column value as the file stores it, and a view of one in place. Values keep their
// storage class: nothing is compared or deleted by a converted stand-in.

#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace db {

class ValueView;

// A column value as the file stores it. A column declared for text may hold integers, reals or
// blobs in a file written by other tools; they keep their kind so that nothing is ever compared
// or deleted by a converted stand-in.
class Value {
public:
    enum class Kind { Null, Integer, Real, Text, Blob };

    Value() = default;
    static Value text(std::string v);
    // A copy that outlives the row it was read from.
    static Value of(const ValueView& view);

    Kind kind() const noexcept { return kind_; }
    bool isNull() const noexcept { return kind_ == Kind::Null; }
    std::int64_t asInteger() const noexcept { return integer_; }
    double asReal() const noexcept { return real_; }
    // Text or blob bytes as stored (UTF-8 for text).
    const std::string& bytes() const noexcept { return bytes_; }

    ValueView view() const noexcept;

private:
    Kind kind_ = Kind::Null;
    std::int64_t integer_ = 0;
    double real_ = 0;
    std::string bytes_;
};

// A value read in place, without a copy: it points into the row it was read from and is valid
// only as long as that row is (see Recordset's Field::view). Long walks compare names this way.
class ValueView {
public:
    using Kind = Value::Kind;

    ValueView() = default;
    ValueView(Kind kind, std::int64_t integer, double real, std::string_view bytes) noexcept
        : kind_(kind), integer_(integer), real_(real), bytes_(bytes) {}

    Kind kind() const noexcept { return kind_; }
    std::int64_t asInteger() const noexcept { return integer_; }
    double asReal() const noexcept { return real_; }
    std::string_view bytes() const noexcept { return bytes_; }

    // Exact: same kind and same content, letter case and every byte included.
    bool operator==(const ValueView& other) const noexcept;
    // The engine's order of values under the BINARY collation: null, numbers, text, blobs;
    // text and blobs byte by byte.
    static std::strong_ordering compare(const ValueView& a, const ValueView& b) noexcept;

private:
    Kind kind_ = Kind::Null;
    std::int64_t integer_ = 0;
    double real_ = 0;
    std::string_view bytes_;
};

inline ValueView Value::view() const noexcept {
    return ValueView(kind_, integer_, real_, bytes_);
}

} // namespace db
