// Reading config.json: the bytes are decoded over Default() member by member,
// so a missing key keeps its default, an unknown key is ignored, and anything
// that does not fit its member makes the whole file unreadable.
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "config/store.h"

namespace config {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The UTF-16 unit of a "\uXXXX" escape at the start of `s`, or -1.
int escapedUnit(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
  int v = 0;
  for (size_t i = 2; i < 6; i++) {
    char c = s[i];
    if (!isHex(c)) return -1;
    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

bool isHighSurrogate(int u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(int u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// Rewrites the text so that the JSON parser accepts what a lenient reader
// would, without changing anything else:
// - bytes inside strings that are not valid UTF-8 become U+FFFD, each bad
//   byte on its own, so one bad byte in a prompt does not lose the file;
// - a "\u" escape of a lone surrogate becomes "\ufffd";
// - an integer literal too long for 64 bits gets ".0", so that it reads as a
//   real number (an integer member then rejects it, as it must).
// Bytes outside strings are left alone: there, anything odd is an error.
std::string prepare(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 16);
  size_t i = 0;
  bool inString = false;
  while (i < in.size()) {
    char c = in[i];
    if (!inString) {
      if (c == '"') {
        inString = true;
        out += c;
        i++;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        size_t j = i;
        while (j < in.size() &&
               (std::string_view("0123456789+-.eE").find(in[j]) != std::string_view::npos)) {
          j++;
        }
        std::string_view tok = in.substr(i, j - i);
        std::string_view digits = tok.front() == '-' ? tok.substr(1) : tok;
        out.append(tok);
        if (digits.size() > 19 &&
            digits.find_first_not_of("0123456789") == std::string_view::npos) {
          out += ".0";
        }
        i = j;
      } else {
        out += c;
        i++;
      }
      continue;
    }
    unsigned char b = static_cast<unsigned char>(c);
    if (c == '"') {
      inString = false;
      out += c;
      i++;
    } else if (c == '\\') {
      int u = escapedUnit(in.substr(i));
      if (isHighSurrogate(u) && isLowSurrogate(escapedUnit(in.substr(i + 6)))) {
        out.append(in.substr(i, 12));
        i += 12;
      } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
        out += "\\ufffd";
        i += 6;
      } else {
        // Any other escape is copied whole (the parser judges it), so that
        // an escaped quote does not end the string here.
        out.append(in.substr(i, i + 1 < in.size() ? 2 : 1));
        i += 2;
      }
    } else if (b < 0x80) {
      out += c;
      i++;
    } else {
      base::Rune r = base::DecodeRune(in.substr(i));
      if (r.r == base::kRuneError && r.size == 1) {
        base::AppendRune(out, base::kRuneError);
      } else {
        out.append(in.substr(i, r.size));
      }
      i += r.size;
    }
  }
  return out;
}

// Member names match case-insensitively under Unicode simple case folding.
// The only non-ASCII characters that fold to ASCII letters are the long s
// (U+017F, to "s") and the Kelvin sign (U+212A, to "k").
bool keyIs(std::string_view key, std::string_view member) {
  size_t i = 0;
  for (char want : member) {
    if (i >= key.size()) return false;
    base::Rune r = base::DecodeRune(key.substr(i));
    char32_t got = r.r;
    if (got == 0x17F) got = 's';
    if (got == 0x212A) got = 'k';
    if (got >= 'A' && got <= 'Z') got += 'a' - 'A';
    char lw = (want >= 'A' && want <= 'Z') ? static_cast<char>(want + ('a' - 'A')) : want;
    if (got != static_cast<char32_t>(static_cast<unsigned char>(lw))) return false;
    i += r.size;
  }
  return i == key.size();
}

base::Error mismatch(std::string_view member) {
  return base::Error::New("config.json: \"" + std::string(member) + "\" 的值类型不符");
}

bool isNull(const element& v) {
  return v.type() == element_type::NULL_VALUE;
}

base::Error readString(const element& v, std::string& out, std::string_view member) {
  if (isNull(v)) return base::Error();
  if (v.type() != element_type::STRING) return mismatch(member);
  out = std::string(std::string_view(v.get_string().value_unsafe()));
  return base::Error();
}

// Integer members take integer literals only: a fraction, an exponent or a
// value outside the 64-bit range does not fit.
base::Error readInt(const element& v, int64_t& out, std::string_view member) {
  if (isNull(v)) return base::Error();
  if (v.type() != element_type::INT64) return mismatch(member);
  out = v.get_int64().value_unsafe();
  return base::Error();
}

base::Error readFloat(const element& v, double& out, std::string_view member) {
  switch (v.type()) {
    case element_type::NULL_VALUE:
      return base::Error();
    case element_type::INT64:
      out = static_cast<double>(v.get_int64().value_unsafe());
      break;
    case element_type::UINT64:
      out = static_cast<double>(v.get_uint64().value_unsafe());
      break;
    case element_type::DOUBLE:
      out = v.get_double().value_unsafe();
      break;
    default:
      return mismatch(member);
  }
  return base::Error();
}

base::Error readBool(const element& v, bool& out, std::string_view member) {
  if (isNull(v)) return base::Error();
  if (v.type() != element_type::BOOL) return mismatch(member);
  out = v.get_bool().value_unsafe();
  return base::Error();
}

// Calls `f(key, value)` for each member of an object value, in file order, so
// a key given twice ends with its last value. Null leaves the target alone.
template <typename F>
base::Error readObject(const element& v, std::string_view member, F&& f) {
  if (isNull(v)) return base::Error();
  if (v.type() != element_type::OBJECT) return mismatch(member);
  simdjson::dom::object obj = v.get_object().value_unsafe();
  for (auto field : obj) {
    if (base::Error e = f(field.key, field.value)) return e;
  }
  return base::Error();
}

// A null empties the map; entries of an object are added to it, a null
// entry as an empty text.
base::Error readHeaders(const element& v, std::map<std::string, std::string>& out) {
  if (isNull(v)) {
    out.clear();
    return base::Error();
  }
  return readObject(v, "extraHeaders", [&](std::string_view key, const element& val) {
    std::string s;
    if (base::Error e = readString(val, s, "extraHeaders")) return e;
    out[std::string(key)] = std::move(s);
    return base::Error();
  });
}

base::Error readProfile(const element& v, config::Profile& p) {
  return readObject(v, "profiles", [&](std::string_view key, const element& val) {
    if (keyIs(key, "name")) return readString(val, p.Name, "name");
    if (keyIs(key, "baseURL")) return readString(val, p.BaseURL, "baseURL");
    if (keyIs(key, "apiKey")) return readString(val, p.APIKey, "apiKey");
    if (keyIs(key, "model")) return readString(val, p.Model, "model");
    if (keyIs(key, "extraHeaders")) return readHeaders(val, p.ExtraHeaders);
    if (keyIs(key, "maxTokens")) return readInt(val, p.MaxTokens, "maxTokens");
    if (keyIs(key, "temperature")) return readFloat(val, p.Temperature, "temperature");
    return base::Error();
  });
}

base::Error readTemplate(const element& v, config::Template& t) {
  return readObject(v, "templates", [&](std::string_view key, const element& val) {
    if (keyIs(key, "key")) return readString(val, t.Key, "key");
    if (keyIs(key, "name")) return readString(val, t.Name, "name");
    if (keyIs(key, "system")) return readString(val, t.System, "system");
    return base::Error();
  });
}

// An array sets the list's length; the elements at positions the default list
// has are decoded over the default element there, later ones start empty. A
// null empties the list.
template <typename T, typename ReadOne>
base::Error readList(const element& v, std::vector<T>& out, const std::vector<T>& defaults,
                     std::string_view member, ReadOne readOne) {
  if (isNull(v)) {
    out.clear();
    return base::Error();
  }
  if (v.type() != element_type::ARRAY) return mismatch(member);
  std::vector<T> list;
  simdjson::dom::array arr = v.get_array().value_unsafe();
  for (element item : arr) {
    T one = list.size() < defaults.size() ? defaults[list.size()] : T{};
    if (base::Error e = readOne(item, one)) return e;
    list.push_back(std::move(one));
  }
  out = std::move(list);
  return base::Error();
}

base::Error readCapture(const element& v, config::Capture& c) {
  return readObject(v, "capture", [&](std::string_view key, const element& val) {
    if (keyIs(key, "fps")) return readFloat(val, c.FPS, "fps");
    if (keyIs(key, "maxEdge")) return readInt(val, c.MaxEdge, "maxEdge");
    if (keyIs(key, "jpegQuality")) return readInt(val, c.JPEGQuality, "jpegQuality");
    if (keyIs(key, "diffThreshold")) return readInt(val, c.DiffThreshold, "diffThreshold");
    if (keyIs(key, "cooldownMs")) return readInt(val, c.CooldownMs, "cooldownMs");
    if (keyIs(key, "stableFrames")) return readInt(val, c.StableFrames, "stableFrames");
    if (keyIs(key, "historyTurns")) return readInt(val, c.HistoryTurns, "historyTurns");
    return base::Error();
  });
}

base::Error readHotkeys(const element& v, config::Hotkeys& h) {
  return readObject(v, "hotkeys", [&](std::string_view key, const element& val) {
    if (keyIs(key, "selectRegion")) return readString(val, h.SelectRegion, "selectRegion");
    if (keyIs(key, "toggleWatch")) return readString(val, h.ToggleWatch, "toggleWatch");
    return base::Error();
  });
}

base::Error readRegion(const element& v, capture::Region& r) {
  return readObject(v, "region", [&](std::string_view key, const element& val) {
    if (keyIs(key, "x")) return readInt(val, r.X, "x");
    if (keyIs(key, "y")) return readInt(val, r.Y, "y");
    if (keyIs(key, "w")) return readInt(val, r.W, "w");
    if (keyIs(key, "h")) return readInt(val, r.H, "h");
    return base::Error();
  });
}

}  // namespace

base::Result<Config> Decode(std::string_view bytes) {
  simdjson::padded_string text(prepare(bytes));
  simdjson::dom::parser parser;
  element root;
  if (auto err = parser.parse(text).get(root)) {
    return base::Error::New(std::string("config.json: ") + simdjson::error_message(err));
  }
  Config cfg = Default();
  const std::vector<config::Profile> defaultProfiles = DefaultProfiles();
  const std::vector<config::Template> defaultTemplates = DefaultTemplates();
  base::Error e = readObject(root, "", [&](std::string_view key, const element& val) {
    if (keyIs(key, "activeProfile")) return readString(val, cfg.ActiveProfile, "activeProfile");
    if (keyIs(key, "profiles")) {
      return readList(val, cfg.Profiles, defaultProfiles, "profiles", readProfile);
    }
    if (keyIs(key, "capture")) return readCapture(val, cfg.Capture);
    if (keyIs(key, "hotkeys")) return readHotkeys(val, cfg.Hotkeys);
    if (keyIs(key, "promptTemplate")) return readString(val, cfg.PromptTemplate, "promptTemplate");
    if (keyIs(key, "templates")) {
      return readList(val, cfg.Templates, defaultTemplates, "templates", readTemplate);
    }
    if (keyIs(key, "alwaysOnTopCard")) return readBool(val, cfg.AlwaysOnTopCard, "alwaysOnTopCard");
    if (keyIs(key, "region")) return readRegion(val, cfg.Region);
    return base::Error();
  });
  if (e) return e;
  return cfg;
}

}  // namespace config
