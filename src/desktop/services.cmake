# mk_desktop: monitors, the virtual screen, the cursor, window placement and
# screen pixels (desktop.h), one backend per window system.
if(WIN32)
  # Win32 backend: user32 (monitors, windows), shcore (DPI), gdi32 (BitBlt).
  mk_library(mk_desktop
    SOURCES win32/desktop.cpp
    DEPS mk_base)
  target_link_libraries(mk_desktop PRIVATE user32 gdi32)
else()
  find_package(X11 REQUIRED COMPONENTS Xinerama Xrandr Xext)
  mk_library(mk_desktop
    SOURCES x11/xlib.cpp x11/monitors.cpp x11/windows.cpp x11/capture.cpp
    DEPS mk_base
    PRIVATE_DEPS X11::X11 X11::Xinerama X11::Xrandr X11::Xext)
endif()
