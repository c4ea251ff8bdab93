# The host end to end on loopback: the real listeners, sessions, datagram and
# watchdog tasks in-process, driven by the client library, and the Linux
# console host as a child process. A program of its own: it needs the network
# layer, which the unit tests do not link.
file(GLOB KORVEX_HOST_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/host/*.cpp")
if(WIN32)
  file(GLOB KORVEX_HOST_OS_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/host/win32/*.cpp")
else()
  file(GLOB KORVEX_HOST_OS_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/host/linux/*.cpp")
endif()
add_executable(korvex_host_tests ${KORVEX_HOST_TEST_SOURCES} ${KORVEX_HOST_OS_TEST_SOURCES})
target_include_directories(korvex_host_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(korvex_host_tests PRIVATE korvex_host_probe korvex_platform korvex_client korvex_app korvex_warnings GTest::gtest GTest::gtest_main)
if(WIN32)
  target_compile_definitions(korvex_host_tests PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
  add_test(NAME korvex_host_tests COMMAND korvex_host_tests)
else()
  # The console and korvex-remote process tests start the real programs; the
  # X test drives the host with korvex-remote under Xvfb, the portal test on a
  # private session bus with the stand-in portal.
  add_dependencies(korvex_host_tests korvex-host korvex-remote)
  target_compile_definitions(korvex_host_tests PRIVATE "KORVEX_HOST_PROGRAM=\"$<TARGET_FILE:korvex-host>\""
                                                      "KORVEX_REMOTE_PROGRAM=\"$<TARGET_FILE:korvex-remote>\""
                                                      "KORVEX_STAND_IN_PORTAL=\"${CMAKE_CURRENT_SOURCE_DIR}/host/linux/stand_in_portal.py\""
                                                      "KORVEX_PORTAL_TEST_BACKEND=\"${CMAKE_CURRENT_SOURCE_DIR}/host/linux/portal_test_backend.py\"")
  gtest_discover_tests(korvex_host_tests DISCOVERY_TIMEOUT 60)
endif()

# The host's private units on their own (the store writer, the runtime's
# thread roles): the one test program that sees host/private/, by name.
file(GLOB KORVEX_HOST_PRIVATE_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/host/private/*.cpp")
if(NOT WIN32)
  file(GLOB KORVEX_HOST_PRIVATE_OS_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/host/private/linux/*.cpp")
endif()
add_executable(korvex_host_private_tests ${KORVEX_HOST_PRIVATE_TEST_SOURCES} ${KORVEX_HOST_PRIVATE_OS_TEST_SOURCES})
target_include_directories(korvex_host_private_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
target_compile_definitions(korvex_host_private_tests PRIVATE KORVEX_HOST_PRIVATE)
target_link_libraries(korvex_host_private_tests PRIVATE korvex_host korvex_platform korvex_client korvex_warnings GTest::gtest GTest::gtest_main)
if(WIN32)
  add_test(NAME korvex_host_private_tests COMMAND korvex_host_private_tests)
else()
  gtest_discover_tests(korvex_host_private_tests DISCOVERY_TIMEOUT 60)
endif()
