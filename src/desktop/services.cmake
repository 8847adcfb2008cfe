# mk_desktop: monitors, the virtual screen, the cursor, window placement and
# screen pixels (desktop.h), one backend per window system.
if(WIN32)
  # Win32 backend: user32 and shcore looked up by name at run time, gdi32
  # (BitBlt) linked.
  mk_library(mk_desktop
    SOURCES monitors.cpp win32/desktop.cpp win32/capture.cpp
    DEPS mk_base
    PRIVATE_DEPS mk_win32_support gdi32 user32)
else()
  find_package(X11 REQUIRED COMPONENTS Xinerama Xrandr Xext)
  mk_library(mk_desktop
    SOURCES monitors.cpp x11/xlib.cpp x11/monitors.cpp x11/windows.cpp x11/capture.cpp
    DEPS mk_base
    PRIVATE_DEPS X11::X11 X11::Xinerama X11::Xrandr X11::Xext)
endif()
