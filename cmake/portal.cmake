# The Wayland injector's D-Bus client, linked into korvex_platform: sd-bus
# from libsystemd (Debian libsystemd-dev). Nothing on Windows.
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  target_link_libraries(korvex_platform PRIVATE PkgConfig::SYSTEMD)
endif()
