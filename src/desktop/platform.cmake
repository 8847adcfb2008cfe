# Files, folders and processes (desktop/platform.h): what the configuration
# store and the program entry need, without any window-system library.
if(WIN32)
  mk_library(mk_platform SOURCES win32/platform.cpp DEPS mk_base)
else()
  mk_library(mk_platform SOURCES x11/platform.cpp DEPS mk_base)
endif()
