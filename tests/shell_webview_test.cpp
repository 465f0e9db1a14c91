#include <gtest/gtest.h>
TEST(ShellWebView, placeholder) {}
