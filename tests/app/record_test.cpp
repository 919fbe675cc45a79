// The record reader: one small record read under each rule for repeated keys, its array form, and the
// argument readers built on the same conversions.
#include "commands/record.hpp"

#include <gtest/gtest.h>

#include "commands/args.hpp"

using namespace korvane;
using namespace korvane::commands;

namespace {

struct Pair {
    std::string name = "none";
    int32_t count = 7;
};

using Member = std::variant<std::string Pair::*, int32_t Pair::*>;
// Declared order differs from the keys' byte order ("name" < "zcount" either way, so "zcount" comes last
// by bytes but first by declaration).
constexpr RecordField<Member> kFields[] = {{"zcount", &Pair::count}, {"name", &Pair::name}};

std::variant<Pair, std::string> read(const std::string& json, RepeatedKeys rule, bool required = false) {
    auto parsed = base::json::parse(json);
    return read_record<Pair>(*parsed.value, kFields, RecordRules{"struct Pair", rule, required});
}

std::string cause(const std::variant<Pair, std::string>& r) {
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

constexpr RepeatedKeys kFieldOrder = RepeatedKeys::LastValueInFieldOrder;
constexpr RepeatedKeys kArrival = RepeatedKeys::EveryValueInArrivalOrder;
constexpr RepeatedKeys kKeyOrder = RepeatedKeys::LastValueInKeyOrder;

const std::string kBadCount = "invalid type: floating point `1.5`, expected i32";
const std::string kBadName = "invalid type: integer `3`, expected a string";

}  // namespace

TEST(RecordReader, RepeatedKeyKeepsItsLastValueUnderEveryRule) {
    for (RepeatedKeys rule : {kFieldOrder, kArrival, kKeyOrder}) {
        const auto r = read(R"({"name":"a","other":[1],"zcount":2,"name":"b"})", rule);
        ASSERT_TRUE(std::holds_alternative<Pair>(r)) << cause(r);
        EXPECT_EQ(std::get<Pair>(r).name, "b");
        EXPECT_EQ(std::get<Pair>(r).count, 2);
    }
}

TEST(RecordReader, TheRuleDecidesWhichWrongValueIsReported) {
    const struct {
        const char* json;
        RepeatedKeys rule;
        std::string cause;
    } cases[] = {
        // Two wrong values, the name arriving first.
        {R"({"name":3,"zcount":1.5})", kFieldOrder, kBadCount},
        {R"({"name":3,"zcount":1.5})", kArrival, kBadName},
        {R"({"zcount":1.5,"name":3})", kKeyOrder, kBadName},
        // A wrong value that a later one replaces is looked at only when every value is read.
        {R"({"name":3,"name":"b"})", kFieldOrder, ""},
        {R"({"name":3,"name":"b"})", kArrival, kBadName},
        {R"({"name":3,"name":"b"})", kKeyOrder, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cause(read(c.json, c.rule)), c.cause) << c.json;
}

TEST(RecordReader, FormsAndLengths) {
    const struct {
        const char* json;
        bool required;
        std::string cause;
    } cases[] = {
        {"[]", false, ""},
        {"[4]", false, ""},
        {R"([4,"n",5])", false, "invalid length 3, expected fewer elements in array"},
        {"[4]", true, "invalid length 1, expected struct Pair with 2 elements"},
        {R"([4,"n",5])", true, "invalid length 3, expected fewer elements in array"},
        {R"("x")", false, R"(invalid type: string "x", expected struct Pair)"},
        {"null", true, "invalid type: null, expected struct Pair"},
        {"{}", false, ""},
        // Values are read before the first missing key is reported.
        {R"({"name":"n"})", true, "missing field `zcount`"},
        {R"({"name":3})", true, kBadName},
        {R"({"zcount":2147483648})", false, "invalid value: integer `2147483648`, expected i32"},
    };
    for (const auto& c : cases) EXPECT_EQ(cause(read(c.json, kFieldOrder, c.required)), c.cause) << c.json;
    const Pair short_array = std::get<Pair>(read("[4]", kFieldOrder));
    EXPECT_EQ(short_array.count, 4);
    EXPECT_EQ(short_array.name, "none");
}

TEST(RecordReader, ArgumentsOfRecordsAndByteLists) {
    Request request;
    request.name = "cmd";
    request.json_text = R"({"one":{"name":"a"},"list":[["b"],[1]],"bytes":[1,-0,2]})";
    Args args(request);
    auto read_pair = [](const base::json::Value& v) {
        return read_record<Pair>(v, kFields, RecordRules{"struct Pair", kFieldOrder, false});
    };
    EXPECT_EQ(args.record<Pair>("one", +read_pair).name, "a");
    EXPECT_FALSE(args.opt_record<Pair>("absent", +read_pair).has_value());
    // A byte written as -0 is held apart from the packed ones and still takes its place.
    EXPECT_EQ(args.byte_array("bytes"), (std::vector<uint8_t>{1, 0, 2}));
    EXPECT_TRUE(args.record_list<Pair>("list", +read_pair).empty());
    EXPECT_EQ(args.error_answer().text,
              "invalid args `list` for command `cmd`: invalid type: string \"b\", expected i32");
}
