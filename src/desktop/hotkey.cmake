# mk_hotkey: the hotkey text syntax (portable) and the global hotkey listener
# of the platform's window system.
if(WIN32)
  mk_library(mk_hotkey SOURCES hotkey.cpp win32/hotkey.cpp DEPS mk_base)
else()
  mk_library(mk_hotkey SOURCES hotkey.cpp DEPS mk_base)
endif()
