# Files, folders and processes (desktop/platform.h): what the configuration
# store and the program entry need, without any window-system library.
if(WIN32)
  # Helpers every Windows backend shares: UTF-16 text, system messages,
  # functions looked up by name, command-line quoting.
  mk_library(mk_win32_support SOURCES win32/winapi.cpp win32/cmdline.cpp DEPS mk_base)
  mk_library(mk_platform SOURCES win32/platform.cpp DEPS mk_base PRIVATE_DEPS mk_win32_support)
else()
  mk_library(mk_platform SOURCES x11/platform.cpp DEPS mk_base)
endif()
