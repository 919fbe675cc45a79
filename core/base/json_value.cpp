// Parsing JSON into a value that keeps repeated keys and integer-versus-float tokens, and the texts that
// describe a mismatch.
#include "base/json_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/float_text.hpp"
#include "base/textcodec.hpp"

namespace korvane::base::json {

// Turns JSON text into a tree of values in a single forward pass, answers lookups on that tree and
// words the errors about it. `parse` drives one Parser, whose readers share a cursor, a memory
// budget and the first error; containers call back into `value` for their children, and a false
// result unwinds the whole descent. Lone surrogates found on the way are noted by position and
// become per-member messages only after the parse has succeeded. Arrays come out split between
// packed bytes and full values, so the lookups here rebuild array positions from both.
double Value::as_double() const {
    switch (kind) {
        case Kind::UInt:
            return static_cast<double>(u);
        case Kind::Int:
            return static_cast<double>(i);
        case Kind::Float:
            return f;
        default:
            return 0.0;
    }
}

Value::Value() = default;
Value::~Value() = default;
Value::Value(const Value&) = default;
// Being noexcept lets a growing vector of values move its elements; otherwise each reallocation
// would deep-copy whole subtrees.
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

const Value* Value::find(std::string_view key) const {
    for (const auto& [k, v] : members) {
        if (k == key) return &v;
    }
    return nullptr;
}

const Value* Value::find_last(std::string_view key) const {
    // Walks backwards so that the last of several equal keys is met first: with {"a":1,"a":2} this
    // gives 2 where `find` gives 1. The pointer refers into `members` and does not survive a
    // change to that vector.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->first == key) return &it->second;
    }
    return nullptr;
}

const Value* Value::item(size_t i) const {
    // `item_pos` is ascending and runs parallel to `items`, so a binary search gives both the
    // answer and the index. For [7,"x",9] it holds {1}: position 1 finds items[0], while 0 and 2
    // find no exact match and give null.
    const auto it = std::lower_bound(item_pos.begin(), item_pos.end(), i);
    if (it == item_pos.end() || *it != i) return nullptr;
    return &items[static_cast<size_t>(it - item_pos.begin())];
}

Value Value::element(size_t i) const {
    if (const Value* v = item(i)) return *v;
    // Element i is the byte after the items that come before it.
    const auto before =
        static_cast<size_t>(std::lower_bound(item_pos.begin(), item_pos.end(), i) - item_pos.begin());
    Value v;
    v.kind = Kind::UInt;
    // Needs i < array_size(), which is not checked here. In [7,"x",9] the bytes are {7,9}; for i =
    // 2 one item comes before, so bytes[2 - 1] gives 9.
    v.u = bytes[i - before];
    return v;
}

namespace {

// A strict recursive-descent reader of RFC 8259 JSON.
class Parser {
  public:
    // The parser keeps pointers into `text` and copies nothing, so the text must outlive it,
    // including the later call to `member_faults`. The budget grows with the text: 1000 bytes
    // allow 16777216 + 4000.
    Parser(std::string_view text, LoneSurrogates lone)
        : begin_(text.data()),
          p_(text.data()),
          end_(text.data() + text.size()),
          budget_(kFixedAllowance + kPerByteAllowance * static_cast<uint64_t>(text.size())),
          lone_(lone) {}

    std::optional<Value> run(std::string& error) {
        Value v;
        skip_ws();
        if (!value(v, 0)) {
            error = (error_.empty() ? std::string("invalid JSON") : error_) + where();
            return std::nullopt;
        }
        skip_ws();
        // One text holds exactly one value, so anything but whitespace after it is an error, as in
        // `1 2`.
        if (p_ != end_) {
            error = "trailing characters after the JSON value" + where();
            return std::nullopt;
        }
        // A lone surrogate outside any top-level member has no member to be told against.
        if (pending_fault_ != nullptr) {
            // Reached only when the top-level value is not an object, since `object` at depth 0
            // clears the mark after each member. The cursor is moved back because `where` reports
            // the position of `p_`.
            p_ = pending_fault_;
            error = "lone surrogate" + where();
            return std::nullopt;
        }
        return v;
    }

    // The marked members with their messages; the positions are counted in one pass over the text.
    std::vector<std::pair<size_t, std::string>> member_faults() const {
        std::vector<std::pair<size_t, std::string>> out;
        uint64_t line = 1, column = 1;
        const char* q = begin_;
        for (const auto& [member, at] : fault_at_) {
            // Carries on from the previous fault, which works because `fault_at_` is in text
            // order. The counting stops only on reaching `at` exactly, so a target behind `q`
            // would send it past the end of the text.
            line_and_column(q, at, line, column);
            q = at;
            out.emplace_back(member, "lone surrogate" + position_text(line, column));
        }
        return out;
    }

  private:
    // What the values of one text may take beyond its packed bytes: a fixed allowance for ordinary
    // bodies and a few bytes per byte of text, so that a large body of tiny elements (each becoming a
    // full value) is refused early instead of taking many times its size.
    static constexpr uint64_t kFixedAllowance = uint64_t{16} << 20;
    static constexpr uint64_t kPerByteAllowance = 4;

    const char* begin_;
    const char* p_;
    const char* end_;
    std::string error_;
    uint64_t budget_;
    // Grows only, and is never given back during a parse; it estimates what the tree holds and
    // leaves out packed bytes and the top-level value itself.
    uint64_t spent_ = 0;
    LoneSurrogates lone_;
    // Where the first lone surrogate since the current top-level member began stood (null for none), and
    // the members marked so far with theirs, in text order.
    const char* pending_fault_ = nullptr;
    std::vector<std::pair<size_t, const char*>> fault_at_;

    bool fail(const char* what) {
        // The first message wins, so the innermost cause is kept while callers unwind. Returning
        // false lets a reader fail and leave in one statement.
        if (error_.empty()) error_ = what;
        return false;
    }
    // Counts what one more value (and its text) will hold; false once the budget is exceeded.
    bool spend(uint64_t n) {
        spent_ += n;
        if (spent_ > budget_) return fail("JSON value too large for its text");
        return true;
    }
    // Moves a line and column (columns count bytes from 1) from position `from` on to `to`.
    static void line_and_column(const char* from, const char* to, uint64_t& line, uint64_t& column) {
        for (const char* q = from; q != to; ++q) {
            if (*q == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
    }
    static std::string position_text(uint64_t line, uint64_t column) {
        return " at line " + std::to_string(line) + " column " + std::to_string(column);
    }
    // " at line L column C" of where reading stopped.
    std::string where() const {
        // Lines are counted from the start of the text only once something has failed, so reading
        // itself carries no position bookkeeping.
        uint64_t line = 1, column = 1;
        line_and_column(begin_, p_, line, column);
        return position_text(line, column);
    }
    void skip_ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    // The length is checked before the compare, which would otherwise read past the end. What
    // follows the word is left to the caller: `truex` passes here and then fails at the `x`, as
    // trailing characters or a missing separator.
    bool literal(const char* word, size_t n) {
        if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0)
            return fail("invalid literal");
        p_ += n;
        return true;
    }

    // Expects `p_` on the first character of the value, with whitespace already skipped, and on
    // success leaves it just past the last one. `depth` is 0 for the top-level value and one more
    // for each container around it; the limit bounds the recursion and with it the stack.
    bool value(Value& v, int depth) {
        if (depth > 512) return fail("nesting too deep");
        if (p_ == end_) return fail("unexpected end of input");
        switch (*p_) {
            case '{':
                return object(v, depth);
            case '[':
                return array(v, depth);
            case '"':
                v.kind = Kind::String;
                // Only the text is charged here, since a containing object or array has already
                // charged for the Value that holds it.
                return string(v.s, false) && spend(v.s.size());
            case 't':
                v.kind = Kind::Bool;
                v.b = true;
                return literal("true", 4);
            case 'f':
                v.kind = Kind::Bool;
                v.b = false;
                return literal("false", 5);
            case 'n':
                v.kind = Kind::Null;
                return literal("null", 4);
            default:
                return number(v);
        }
    }

    bool object(Value& v, int depth) {
        v.kind = Kind::Object;
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skip_ws();
            if (p_ == end_ || *p_ != '"') return fail("expected a member name");
            std::string key;
            if (!string(key, true)) return false;
            // Charged before the member is added, so a text over budget is refused before the
            // vector grows for it.
            if (!spend(sizeof(std::pair<std::string, Value>) + key.size())) return false;
            skip_ws();
            if (p_ == end_ || *p_ != ':') return fail("expected ':'");
            ++p_;
            skip_ws();
            // The member goes in empty and is then filled in place. The reference from `back()`
            // stays valid through the recursion because nested readers add only to the child's own
            // vectors.
            v.members.emplace_back(std::move(key), Value{});
            if (!value(v.members.back().second, depth + 1)) return false;
            if (depth == 0 && pending_fault_ != nullptr) {
                fault_at_.emplace_back(v.members.size() - 1, pending_fault_);
                pending_fault_ = nullptr;
            }
            skip_ws();
            if (p_ == end_) return fail("unexpected end of input");
            // The next round insists on a quote, so a trailing comma as in {"a":1,} fails with
            // "expected a member name".
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    bool array(Value& v, int depth) {
        v.kind = Kind::Array;
        // Holds until the first element that needs a full value, so an empty array counts as
        // packed too.
        v.packed = true;
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            skip_ws();
            // Fast path for byte values, which stay packed wherever they stand.
            if (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
                // Looks ahead with `q` and leaves `p_` alone until the token is accepted, so the
                // general reader can start again from its first digit. Stopping at four digits
                // keeps `n` from overflowing and is enough to rule out anything above 255.
                const char* q = p_;
                unsigned n = 0;
                int digits = 0;
                while (q != end_ && *q >= '0' && *q <= '9' && digits < 4)
                    n = n * 10 + static_cast<unsigned>(*q++ - '0'), ++digits;
                const bool plain =
                    q == end_ || (*q != '.' && *q != 'e' && *q != 'E' && !(*q >= '0' && *q <= '9'));
                // `255` is packed, `256` becomes a full integer value and `1.0` stays a float.
                // `07` goes to `number`, which reads the 0 and leaves the 7 to fail as a missing
                // separator.
                const bool leading_zero = digits > 1 && *p_ == '0';
                if (plain && !leading_zero && n <= 255) {
                    // Not charged to the budget: one stored byte stands for at least one digit of
                    // text.
                    v.bytes.push_back(static_cast<uint8_t>(n));
                    p_ = q;
                    goto separator;
                }
            }
            {
                // Charged before parsing, for the value and its entry in `item_pos`. The block
                // around these steps also keeps the jump to `separator` from crossing the
                // initialization of `item`, which C++ forbids.
                if (!spend(sizeof(Value) + sizeof(size_t))) return false;
                Value item;
                if (!value(item, depth + 1)) return false;
                v.packed = false;
                // The position is the number of elements already stored in both vectors, so it
                // must be taken before `item` is added. For the "x" in [7,"x",9] it is 1 + 0 = 1.
                v.item_pos.push_back(v.bytes.size() + v.items.size());
                v.items.push_back(std::move(item));
            }
        separator:
            skip_ws();
            if (p_ == end_) return fail("unexpected end of input");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    bool hex4(uint32_t& out) {
        // All four digits must be present before any is read. They are taken highest first, so
        // `00e9` gives 0xE9.
        if (end_ - p_ < 4) return fail("invalid \\u escape");
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = *p_++;
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return fail("invalid \\u escape");
        }
        return true;
    }

    // Half a surrogate pair without its other half: the text fails, or (a value's string, when asked) the
    // first one is kept for its top-level member and U+FFFD stands in its place.
    bool lone_surrogate(std::string& out, bool is_key) {
        // Keys are refused in either mode; replacing the half with U+FFFD could make two different
        // keys equal.
        if (lone_ == LoneSurrogates::Refuse || is_key) return fail("lone surrogate");
        // `p_` stands just after the escape here, and that is the position reported. Later halves
        // in the same member are replaced but do not move the mark.
        if (pending_fault_ == nullptr) pending_fault_ = p_;
        append_utf8(out, 0xFFFD);
        return true;
    }

    bool string(std::string& out, bool is_key) {
        ++p_;  // opening quote
        for (;;) {
            // Plain stretches are appended in one go, up to a quote, a backslash or a control
            // character. The cast to unsigned char matters where char is signed: bytes of 0x80 and
            // above would compare as negative and be taken for control characters. Such bytes are
            // copied without checking that they form valid UTF-8.
            const char* run = p_;
            while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
            out.append(run, p_);
            if (p_ == end_) return fail("unterminated string");
            const char c = *p_++;
            if (c == '"') break;
            if (c != '\\') return fail("control character in string");
            if (p_ == end_) return fail("unterminated string");
            const char e = *p_++;
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t c1;
                    if (!hex4(c1)) return false;
                    if (c1 >= 0xD800 && c1 <= 0xDBFF) {
                        uint32_t c2;
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
                            if (!lone_surrogate(out, is_key)) return false;
                            break;
                        }
                        const char* next = p_;
                        p_ += 2;
                        if (!hex4(c2)) return false;
                        if (c2 < 0xDC00 || c2 > 0xDFFF) {
                            // Fails before the cursor is moved back, so the reported position is
                            // after the second escape.
                            if (lone_ == LoneSurrogates::Refuse || is_key) return fail("lone surrogate");
                            // The escape that follows is a character of its own, read next.
                            p_ = next;
                            if (!lone_surrogate(out, is_key)) return false;
                            break;
                        }
                        c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                    } else if (c1 >= 0xDC00 && c1 <= 0xDFFF) {
                        if (!lone_surrogate(out, is_key)) return false;
                        break;
                    }
                    append_utf8(out, c1);
                    break;
                }
                default:
                    return fail("invalid escape");
            }
        }
        return true;
    }

    // Roughly log10 of a number's magnitude: the count of integral digits plus the exponent.
    static int64_t decimal_magnitude(const char* a, const char* b) {
        // Needs a token that `number` has already checked, as it does no validation. `123e400`
        // gives 3 + 400 = 403; `0.001e-400` gives -2 for the zeros after the point and -402 in
        // all. Only the sign of the result is used.
        int64_t digits = 0, exponent = 0;
        bool leading = true, fraction = false;
        for (const char* q = a; q != b; ++q) {
            if (*q == '-') continue;
            if (*q == '.') {
                fraction = true;
                continue;
            }
            if (*q == 'e' || *q == 'E') {
                const char* e = q + 1;
                const bool neg = *e == '-';
                if (*e == '+' || *e == '-') ++e;
                // Stops adding digits once the exponent reaches 100000, far beyond the range of a
                // double, so an endlessly long exponent cannot overflow.
                for (; e != b && exponent < 100000; ++e) exponent = exponent * 10 + (*e - '0');
                if (neg) exponent = -exponent;
                break;
            }
            if (leading && *q == '0') {
                if (fraction) --digits;
                continue;
            }
            leading = false;
            if (!fraction) ++digits;
        }
        return digits + exponent;
    }

    bool number(Value& v) {
        // The grammar is checked by hand before any conversion because `from_chars` is looser than
        // JSON: it would take `01`, `1.` or `inf`. After a leading 0 no further integral digit is
        // consumed, so `01` leaves its 1 for the caller to reject.
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') ++p_;
        if (p_ == end_ || !(*p_ >= '0' && *p_ <= '9')) return fail("invalid value");
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        bool is_float = false;
        if (p_ != end_ && *p_ == '.') {
            is_float = true;
            ++p_;
            if (p_ == end_ || !(*p_ >= '0' && *p_ <= '9')) return fail("invalid number");
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_float = true;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !(*p_ >= '0' && *p_ <= '9')) return fail("invalid number");
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (!is_float) {
            if (*start == '-') {
                int64_t i = 0;
                auto r = std::from_chars(start, p_, i);
                if (r.ec == std::errc()) {
                    // `-0` is stored as the unsigned 0, so Kind::Int always means a strictly
                    // negative number. `-0.0` takes the float path and keeps its sign.
                    v.kind = i == 0 ? Kind::UInt : Kind::Int;
                    if (i == 0)
                        v.u = 0;
                    else
                        v.i = i;
                    return true;
                }
            } else {
                uint64_t u = 0;
                auto r = std::from_chars(start, p_, u);
                // 18446744073709551615 still fits; one more overflows and falls through to be read
                // as a double, losing exact digits.
                if (r.ec == std::errc()) {
                    v.kind = Kind::UInt;
                    v.u = u;
                    return true;
                }
            }
            // Integers beyond 64 bits read as floats.
        }
        double d = 0;
        auto r = std::from_chars(start, p_, d);
        // `from_chars` reports overflow and underflow with the same code and leaves `d` unchanged,
        // so the text itself has to tell which it was.
        if (r.ec == std::errc::result_out_of_range) {
            // Too large fails; too small reads as zero.
            if (decimal_magnitude(start, p_) > 0) return fail("number out of range");
            d = *start == '-' ? -0.0 : 0.0;
        } else if (r.ec != std::errc()) {
            return fail("invalid number");
        }
        if (!std::isfinite(d)) return fail("number out of range");
        v.kind = Kind::Float;
        v.f = d;
        return true;
    }
};

}  // namespace

ParseResult parse(std::string_view text, LoneSurrogates lone) {
    std::string error;
    Parser parser(text, lone);
    auto v = parser.run(error);
    // A failed parse carries only the message. On success the faults are worded while `parser` and
    // the text still exist, and the list is empty under Refuse.
    if (!v) return {std::nullopt, error, {}};
    return {std::move(*v), {}, parser.member_faults()};
}

std::string quote(std::string_view s) {
    return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe(const Value& v) {
    // Scalars show their value, while arrays and objects are only named, so a large container
    // cannot swell a message. Strings are quoted in full.
    switch (v.kind) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return std::string("boolean `") + (v.b ? "true" : "false") + "`";
        case Kind::UInt:
            return "integer `" + std::to_string(v.u) + "`";
        case Kind::Int:
            return "integer `" + std::to_string(v.i) + "`";
        case Kind::Float:
            return "floating point `" + base::py_float_str(v.f) + "`";
        case Kind::String:
            return "string " + quote(v.s);
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    // Reached only if `kind` holds something outside the enum. The switch has no default, so
    // compilers can warn when a new Kind is not handled.
    return "value";
}

std::string invalid_type(const Value& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& v, std::string_view expected) {
    return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_length(size_t length, std::string_view expected) {
    // Takes a bare count because the mismatch lies in the number of elements and not in one value:
    // a length of 3 reads "invalid length 3, expected ...".
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

}  // namespace korvane::base::json
