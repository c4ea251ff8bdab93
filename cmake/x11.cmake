# The Linux injector's libraries, linked into korvex_platform: Xlib, the
# XTEST extension, and xcb's XTEST on Xlib's own connection for the input
# path (Debian libx11-dev, libxtst-dev, libx11-xcb-dev, libxcb-xtest0-dev).
# Nothing on Windows.
if(NOT WIN32)
  find_package(X11 REQUIRED)
  if(NOT TARGET X11::Xtst)
    message(FATAL_ERROR "libXtst not found (Debian package libxtst-dev)")
  endif()
  if(NOT TARGET X11::X11_xcb OR NOT TARGET X11::xcb_xtest)
    message(FATAL_ERROR "libX11-xcb or libxcb-xtest not found (Debian packages libx11-xcb-dev, libxcb-xtest0-dev)")
  endif()
  target_link_libraries(korvex_platform PUBLIC X11::X11 X11::Xtst X11::X11_xcb X11::xcb_xtest)
endif()
