/*
 * Checks the JSON helpers: AppendString's escaping, AppendNumber's shortest round-trip form and
 * its true return for non-finite values, and Writer in indented and compact layouts, where a
 * non-finite number is written as null and then reported by error().
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(Json, StringEscapes) {
  std::string out;
  base::json::AppendString(out, "<a href=\"x\">&\\\n\r\t\b\x01\x7f\xE2\x80\xA8\xE2\x80\xA9中\xff");
  EXPECT_EQ(out,
            "\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\\\\\n\\r\\t\\u0008\\u0001\x7f"
            "\\u2028\\u2029中\\ufffd\"");
}

TEST(Json, ShortestRoundTripNumbers) {
  struct Case {
    double v;
    std::string want;
  } cases[] = {
      {2.0, "2"},       {0.3, "0.3"},       {1024, "1024"},     {1e-7, "1e-7"},
      {1e-6, "0.000001"}, {1e21, "1e+21"},  {1e20, "100000000000000000000"},
      {-1.5, "-1.5"},   {0, "0"},           {1.2345e-10, "1.2345e-10"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    std::string out;
    // A false return means the value was finite and written; these cases give plain decimals from
    // 1e-6 up to 1e20 and exponent form outside that range, as 1e-7 and 1e21 show.
    ASSERT_FALSE(base::json::AppendNumber(out, c.v));
    EXPECT_EQ(out, c.want);
  }
  std::string out;
  EXPECT_TRUE(base::json::AppendNumber(out, std::nan("")));
  EXPECT_TRUE(base::json::AppendNumber(out, std::numeric_limits<double>::infinity()));
}

TEST(Json, IndentedLayout) {
  base::json::Writer w(base::json::Writer::Layout::Indented);
  w.BeginObject();
  w.Key("a");
  w.String("x");
  w.Key("list");
  w.BeginArray();
  w.BeginObject();
  w.Key("n");
  w.Int(1);
  w.EndObject();
  w.EndArray();
  w.Key("empty");
  w.BeginObject();
  w.EndObject();
  w.Key("none");
  w.BeginArray();
  w.EndArray();
  w.EndObject();
  EXPECT_EQ(w.str(),
            "{\n  \"a\": \"x\",\n  \"list\": [\n    {\n      \"n\": 1\n    }\n  ],\n"
            "  \"empty\": {},\n  \"none\": []\n}");
}

TEST(Json, CompactAndNonFinite) {
  base::json::Writer w;
  w.BeginObject();
  w.Key("t");
  w.Number(std::nan(""));
  w.Key("b");
  w.Bool(true);
  w.EndObject();
  EXPECT_EQ(w.str(), "{\"t\":null,\"b\":true}");
  EXPECT_TRUE(w.error());
}

}  // namespace
