# mk_hotkey: the hotkey text syntax (portable) and the global hotkey listener
# of the platform's window system.
if(WIN32)
  mk_library(mk_hotkey SOURCES hotkey.cpp win32/hotkey.cpp DEPS mk_base)
else()
  find_package(X11 REQUIRED)
  # The Xkb client calls (detectable auto-repeat) live in libX11 itself.
  mk_library(mk_hotkey SOURCES hotkey.cpp x11/hotkey.cpp DEPS mk_base PRIVATE_DEPS X11::X11)
endif()
