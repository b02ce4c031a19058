#include "main.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FoldAsciiLower, FoldsOnlyAToZ) {
  // The bytes either side of both letter ranges, and bytes from 128 up.
  std::string text = "@AZ[`az{ \xc0\xc9\xdd\x80\xff";
  fold_ascii_lower(text.data());
  EXPECT_EQ(text, "@az[`az{ \xc0\xc9\xdd\x80\xff");
}

TEST(FoldAsciiLower, EmptyString) {
  char empty[] = "";
  fold_ascii_lower(empty);
  EXPECT_STREQ(empty, "");
}

}  // namespace
