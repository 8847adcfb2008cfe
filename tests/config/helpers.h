// Small file helpers shared by the configuration tests.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace cfgtest {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binary mode with truncation leaves the file holding exactly these bytes, including ones that are
// not valid UTF-8.
inline void put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline int mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Keeps the permission bits plus setuid, setgid and sticky, so 0600 compares directly; -1 means
  // stat failed.
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace cfgtest
