// A JSON writer that produces the exact forms the program stores and sends:
// compact (request bodies) or indented by two spaces (config.json), strings
// escaped for safe embedding (< > & U+2028 U+2029 as \u escapes, invalid UTF-8
// as U+FFFD), numbers in the shortest form that reads back to the same value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::json {

// Appends `s` as a JSON string literal, quotes included.
void AppendString(std::string& out, std::string_view s);

// Appends the shortest decimal form of a finite `v` that reads back as the
// same double: no fraction for whole values (2), an exponent for magnitudes
// below 1e-6 or from 1e21 on (1e-7, 1e+21). Fails for NaN and infinities.
Error AppendNumber(std::string& out, double v);

class Writer {
 public:
  enum class Layout { Compact, Indented };
  explicit Writer(Layout layout = Layout::Compact) : layout_(layout) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next member; only inside an object.
  void Key(std::string_view k);
  void String(std::string_view s);
  void Int(int64_t v);
  void Bool(bool v);
  void Null();
  // A non-finite number records the first error and writes null in its place.
  void Number(double v);

  // The first error met (a non-finite number), or none.
  const Error& error() const { return err_; }
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline();
  struct Level {
    bool object;
    bool empty = true;
  };
  Layout layout_;
  std::string out_;
  std::vector<Level> stack_;
  bool afterKey_ = false;
  Error err_;
};

}  // namespace base::json
