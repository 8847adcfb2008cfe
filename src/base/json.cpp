/*
 * Serialises to JSON by appending to one string: AppendString and AppendNumber write single
 * literals, and Writer adds structure with a stack of open containers. Each value call starts with
 * beforeValue, which decides on a comma and, when indented, a newline with two spaces per open
 * level. Key sets a flag so that its value follows on the same line. End reads and pops the top
 * level, so each End needs an earlier matching Begin.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace base::json {

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (b < 0x20) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      i++;
      continue;
    }
    Rune d = DecodeRune(s.substr(i));
    if (d.r == kRuneError && d.size == 1) {
      out += "\\ufffd";
    } else if (d.r == 0x2028) {
      out += "\\u2028";
    } else if (d.r == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  out += '"';
}

Error AppendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {
    return Error::New("json: 不支持的数值 " + std::string(std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf")));
  }
  char buf[64];
  double a = std::fabs(v);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  // Without a precision, to_chars gives the shortest digits that read back as v in the chosen
  // format: 2.0 gives "2" and 0.1 gives "0.1".
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    // "1e-07" reads better as "1e-7"; a positive exponent keeps its form (1e+21).
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s.erase(n - 2, 1);
    }
  }
  out += s;
  return Error();
}

void Writer::newline() {
  if (layout_ != Layout::Indented) return;
  out_ += '\n';
  out_.append(stack_.size() * 2, ' ');
}

// A value right after Key takes no separator, and neither does a top-level value; otherwise the
// first item of a container gets only the newline and each later one a comma before it.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (!top.empty) out_ += ',';
  top.empty = false;
  newline();
}

void Writer::BeginObject() {
  beforeValue();
  out_ += '{';
  stack_.push_back(Level{true});
}

void Writer::EndObject() {
  // Popping before newline puts the closing brace at the outer level's indent: {"a":1} indented
  // becomes "{\n  \"a\": 1\n}", while an empty object stays {} on one line.
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty) newline();
  out_ += '}';
}

void Writer::BeginArray() {
  beforeValue();
  out_ += '[';
  stack_.push_back(Level{false});
}

void Writer::EndArray() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty) newline();
  out_ += ']';
}

void Writer::Key(std::string_view k) {
  beforeValue();
  AppendString(out_, k);
  out_ += layout_ == Layout::Indented ? ": " : ":";
  afterKey_ = true;
}

void Writer::String(std::string_view s) {
  beforeValue();
  AppendString(out_, s);
}

void Writer::Int(int64_t v) {
  beforeValue();
  out_ += std::to_string(v);
}

void Writer::Bool(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void Writer::Null() {
  beforeValue();
  out_ += "null";
}

void Writer::Number(double v) {
  beforeValue();
  Error e = AppendNumber(out_, v);
  if (e) {
    if (!err_) err_ = e;
    out_ += "null";
  }
}

}  // namespace base::json
