/*
 * Checks the JSON decoding of chat responses on its own: DecodeChunk for one streamed event and
 * DecodeWhole for a complete non-streamed reply. Both fill a caller-owned struct and return a
 * base::Error that is ok when the input had the expected shape. The tests pin down how nulls,
 * wrong types, invalid UTF-8 and error objects are treated.
 */
#include "llm/decode.h"

#include <gtest/gtest.h>

namespace llm {
namespace {

// Nulls count as absent at every level, empty content gives no piece, and an error object counts
// as an error even when it is empty. Wrong types, a float or string token count, a non-object root
// other than null, and text after the JSON all fail.
TEST(DecodeChunk, ShapesAndNulls) {
  struct Case {
    const char* json;
    bool ok;
    std::vector<std::string> pieces;
    bool hasUsage;
    int64_t total;
    bool hasError;
  };
  const Case cases[] = {
      {R"({"choices":[{"delta":{"content":"a"},"finish_reason":null},{"delta":{"content":"b"}}]})",
       true,
       {"a", "b"},
       false,
       0,
       false},
      {R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})",
       true,
       {},
       true,
       3,
       false},
      {R"({"choices":null,"usage":null,"error":null,"extra":{"x":[1,2]}})",
       true,
       {},
       false,
       0,
       false},
      {R"({"choices":[null,{"delta":null},{"delta":{"content":null}},{"delta":{"content":""}}]})",
       true,
       {},
       false,
       0,
       false},
      {R"({"error":{"message":"boom","type":"t"}})", true, {}, false, 0, true},
      {R"({"error":{}})", true, {}, false, 0, true},
      {"null", true, {}, false, 0, false},
      {R"({"choices":[{"delta":{"content":5}}]})", false, {}, false, 0, false},
      {R"({"choices":{"delta":{}}})", false, {}, false, 0, false},
      {R"({"choices":[{"finish_reason":1,"delta":{"content":"x"}}]})", false, {}, false, 0, false},
      {R"({"usage":{"total_tokens":1.5}})", false, {}, false, 0, false},
      {R"({"usage":{"total_tokens":"3"}})", false, {}, false, 0, false},
      {R"({"error":"quota"})", false, {}, false, 0, false},
      {R"({"error":{"message":["x"]}})", false, {}, false, 0, false},
      {R"([1,2])", false, {}, false, 0, false},
      {R"({"choices":[{"delta":{"content":"a"}}]} trailing)", false, {}, false, 0, false},
      {"{broken", false, {}, false, 0, false},
  };
  Decoder d;
  StreamChunk c;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.json);
    // The same Decoder and chunk are reused, and the second row expects no pieces after the first
    // produced two, so each successful call replaces the previous output.
    base::Error err = d.DecodeChunk(k.json, c);
    EXPECT_EQ(err.ok(), k.ok) << err.message();
    if (!k.ok) continue;
    std::vector<std::string> got(c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(got, k.pieces);
    EXPECT_EQ(c.hasUsage, k.hasUsage);
    EXPECT_EQ(c.usage.TotalTokens, k.total);
    EXPECT_EQ(c.hasError, k.hasError);
  }
}

TEST(DecodeChunk, InvalidUTF8BecomesReplacementCharacter) {
  Decoder d;
  StreamChunk c;
  ASSERT_FALSE(
      d.DecodeChunk("{\"choices\":[{\"delta\":{\"content\":\"a\xff"
                    "b\xe4\xbd\"}}]}",
                    c));
  ASSERT_EQ(c.pieces.size(), 1u);
  EXPECT_EQ(c.pieces[0], "a\uFFFDb\uFFFD\uFFFD");
  ASSERT_FALSE(d.DecodeChunk(R"({"choices":[{"delta":{"content":"\u4f60"}}]})", c));
  EXPECT_EQ(c.pieces[0], "你");
}

// Only the first choice is taken, yet every choice must fit the expected shape. A type mismatch
// names the member, and empty input is an error.
TEST(DecodeWhole, FirstChoiceUsageAndErrors) {
  Decoder d;
  WholeReply r;
  ASSERT_FALSE(d.DecodeWhole(
      R"({"choices":[{"message":{"content":"A"}},{"message":{"content":"B"}}],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})",
      r));
  EXPECT_TRUE(r.hasChoice);
  EXPECT_EQ(r.content, "A");
  EXPECT_EQ(r.usage, (Usage{1, 2, 3}));
  ASSERT_FALSE(d.DecodeWhole(R"({"choices":[],"error":{"message":"no"}})", r));
  EXPECT_FALSE(r.hasChoice);
  EXPECT_TRUE(r.hasError);
  EXPECT_EQ(r.errorMessage, "no");
  EXPECT_EQ(d.DecodeWhole(R"({"choices":[{"message":"x"}]})", r).message(),
            "JSON 成员 message 的类型不符");
  EXPECT_TRUE(d.DecodeWhole(R"({"choices":[{"message":{"content":"A"}},{"message":7}]})", r))
      << "every element must fit, not only the first";
  EXPECT_TRUE(d.DecodeWhole("", r));
}

}  // namespace
}  // namespace llm
