# mk_hotkey: the hotkey text syntax (portable) and the global hotkey listener
# of the platform's window system.
if(WIN32)
  mk_library(mk_hotkey SOURCES hotkey.cpp win32/hotkey.cpp DEPS mk_base
    PRIVATE_DEPS mk_win32_support user32)
endif()
