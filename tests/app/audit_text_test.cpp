// The audit command's JSON answer and the refusal message of the preview and export commands.
#include "commands/audit_text.hpp"

#include <gtest/gtest.h>

namespace korvane::commands {
namespace {

// Checks the audit command's two outputs against fixed texts: audit_text_json, compared as a whole
// string, and audit_refusal, which gives a message for blocked text and std::nullopt otherwise.
// Both are called directly, without the command table.
TEST(AuditTextCommand, AnswersFourKeysInByteOrder) {
    struct Case {
        const char* text;
        const char* json;
    };
    const Case cases[] = {
        {"", R"({"blocked":false,"matched_keywords":[],"reason":"空内容","risk_score":0.0})"},
        {" \n\t", R"({"blocked":false,"matched_keywords":[],"reason":"空内容","risk_score":0.0})"},
        {"代写论文", R"({"blocked":false,"matched_keywords":["代写论文"],"reason":"","risk_score":0.4})"},
        {"稳赚计划",
         R"({"blocked":true,"matched_keywords":["稳赚计划"],"reason":"包含诈骗欺诈相关内容","risk_score":2.4000000000000004})"},
        {"林墨远", R"({"blocked":true,"matched_keywords":[],"reason":"包含禁止输入内容","risk_score":10.0})"},
        {"日赚500，日赚800",
         R"({"blocked":true,"matched_keywords":[],"reason":"匹配可疑模式","risk_score":5.0})"},
        {"稳赚计划 刷信誉 水印保护",
         R"({"blocked":false,"matched_keywords":["稳赚计划","刷信誉"],"reason":"","risk_score":1.1999999999999997})"},
        {"春天\"的\\花园", R"({"blocked":false,"matched_keywords":[],"reason":"","risk_score":0.0})"},
    };
    // Whole-string comparison pins key order, escaping and the number's printed digits, so adding
    // the same weights in another order can fail here on the last digit of a score such as
    // 2.4000000000000004.
    for (const auto& c : cases) EXPECT_EQ(audit_text_json(c.text), c.json) << c.text;
}

TEST(AuditTextCommand, RefusesOnlyBlockedText) {
    EXPECT_EQ(audit_refusal("稳赚计划"), "内容审核未通过：包含诈骗欺诈相关内容");
    EXPECT_EQ(audit_refusal("林 墨 远"), "内容审核未通过：包含禁止输入内容");
    // Two reasons are joined by "；" in one message.
    EXPECT_EQ(audit_refusal("稳赚计划 日赚500"), "内容审核未通过：包含诈骗欺诈相关内容；匹配可疑模式");
    EXPECT_EQ(audit_refusal(""), std::nullopt);
    // A matched keyword alone does not refuse: this text scores 0.4 above and stays unblocked.
    EXPECT_EQ(audit_refusal("代写论文"), std::nullopt);
    EXPECT_EQ(audit_refusal("样片水印 2024"), std::nullopt);
}

}  // namespace
}  // namespace korvane::commands
