// Filters built from the shipped rule set with a few keys changed, or from a small rule set of a test's own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "audit/audit.hpp"

namespace korvane::testing {

inline nlohmann::json shipped_rule_set() {
    return nlohmann::json::parse(audit::embedded_rule_set());
}

inline audit::ContentFilter filter_from(const nlohmann::json& doc) {
    auto built = audit::ContentFilter::from_text(doc.dump());
    EXPECT_TRUE(built.filter.has_value()) << built.error;
    return std::move(*built.filter);
}

// The shipped rule set after `edit`.
inline audit::ContentFilter shipped_with(const std::function<void(nlohmann::json&)>& edit) {
    auto doc = shipped_rule_set();
    edit(doc);
    return filter_from(doc);
}

}  // namespace korvane::testing
