#include <gtest/gtest.h>
TEST(Files, Placeholder) {}
