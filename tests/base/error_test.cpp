/*
 * Checks base::Error and base::Result: an empty Error is false and ok, Wrap puts its text before
 * the cause's message while Is still matches the wrapped sentinel by identity rather than text,
 * and a Result holds either a value or an error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace {

const base::Error kSentinel = base::Error::New("上一条回答还没结束，请稍候");

TEST(Error, EmptyMeansNoFailure) {
  base::Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.message(), "");
}

TEST(Error, WrapReadsAsTextThenCauseAndKeepsIdentity) {
  base::Error wrapped = base::Error::Wrap("调用模型失败: ", kSentinel);
  EXPECT_EQ(wrapped.message(), "调用模型失败: 上一条回答还没结束，请稍候");
  EXPECT_TRUE(wrapped.Is(kSentinel));
  EXPECT_TRUE(wrapped.cause().Is(kSentinel));
  // Same text is not the same error.
  EXPECT_FALSE(base::Error::New(kSentinel.message()).Is(kSentinel));
  EXPECT_FALSE(wrapped.Is(base::Error()));
}

TEST(Result, HoldsValueOrError) {
  base::Result<int> ok = 5;
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 5);
  EXPECT_FALSE(ok.error());
  base::Result<int> bad = base::Error::New("x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "x");
}

}  // namespace
