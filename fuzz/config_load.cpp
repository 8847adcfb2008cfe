// The configuration loader on arbitrary bytes: it must never crash or hang,
// and whatever it accepts must survive a save and a second load unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = config::Decode(bytes);
  if (!decoded.ok()) return 0;
  config::Config cfg = std::move(*decoded);
  cfg.Normalize();
  cfg.migrate();
  auto first = config::Encode(cfg);
  if (!first.ok()) {
    std::fprintf(stderr, "accepted input does not encode: %s\n", first.error().message().c_str());
    std::abort();
  }
  auto again = config::Decode(*first);
  if (!again.ok()) {
    std::fprintf(stderr, "saved form does not read back: %s\n", again.error().message().c_str());
    std::abort();
  }
  auto second = config::Encode(*again);
  if (!second.ok() || *second != *first) {
    std::fprintf(stderr, "saved form changed on reading it back\n");
    std::abort();
  }
  return 0;
}
