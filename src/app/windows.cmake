# Windows specifics of the program target: the manifest (per-monitor v2 DPI
# awareness, UTF-8 code page) embedded through a resource script, and the GUI
# subsystem, so that no console window opens. Include after the program
# target is defined:  mk_windows_app(<target>)
function(mk_windows_app target)
  if(NOT WIN32)
    return()
  endif()
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/marrowkite.rc)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  if(MSVC)
    # The manifest comes from the resource script; the linker's own default
    # manifest would clash with it.
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endif()
endfunction()
