#include <gtest/gtest.h>

#include "patterns/rng.hpp"

// Reference MT19937 vector: the first output of init_genrand(5489).
TEST(Mt19937, ReferenceFirstOutput) {
    auto g = korvane::patterns::Mt19937::init_genrand(5489);
    EXPECT_EQ(g.next_u32(), 3499211612u);
}
