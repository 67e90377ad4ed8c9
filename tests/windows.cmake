# The Windows build's tests: GoogleTest built from the sources Debian ships, and the test
# programs of the folders below, without the sources that need POSIX descriptors, pipes,
# pseudo-terminals or the (Linux) simulated scales. tests/<folder>/win32/*.cpp join them. They
# run under wine (scripts/test-windows.sh).
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(windows_test_folders platform control link encoding sales lan commands)
set(posix_only_tests
    platform/event_loop_test.cpp platform/keepalive_test.cpp platform/serial_port_test.cpp
    lan/full_table_test.cpp lan/dead_peer_test.cpp commands/serial_test.cpp commands/sim_test.cpp
    link/frame_joiner_test.cpp)

foreach(folder IN LISTS windows_test_folders)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/win32/*.cpp)
  foreach(posix_test IN LISTS posix_only_tests)
    list(REMOVE_ITEM test_sources ${CMAKE_CURRENT_SOURCE_DIR}/${posix_test})
  endforeach()
  set(target ${folder}_tests)
  add_executable(${target} ${test_sources})
  target_link_libraries(${target} PRIVATE scalelink_static gmock gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endforeach()

# The COM client: a host of the registered control (regsvr32 first, see scripts/test-windows.sh),
# early-bound through the generated header and late-bound by dispatch identifier. It links no
# code of the control besides the type library description it checks the registered library
# against. Not a *_tests program: it needs the registration and the simulated scale.
file(GLOB com_client_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/com/win32/*.cpp)
add_executable(com_client ${com_client_sources} ${PROJECT_SOURCE_DIR}/src/interface/type_library.cpp)
target_include_directories(com_client PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/com/win32
                                              ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(com_client PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
target_link_libraries(com_client PRIVATE scalelink_com_headers gtest ole32 oleaut32 uuid gdi32
                                         user32)
add_dependencies(com_client scalelink)

# The message box's host: both DLLs loaded by path, their boxes answered from inside their modal
# loops (see the file). Needs a display: scripts/test-windows.sh runs it under Xvfb, and as the
# button presser of the scripted host.
add_executable(alertpane_box ${CMAKE_CURRENT_SOURCE_DIR}/msgbox/win32/box_host.cpp)
target_include_directories(alertpane_box PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(alertpane_box PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX
                                                 _WIN32_WINNT=0x0601)
target_link_libraries(alertpane_box PRIVATE gtest ole32 oleaut32 uuid user32 gdi32 gdiplus)
add_dependencies(alertpane_box alertpane7 alertpane6)

# The control hosted by wine's own ATL control host (atl.dll, loaded at run time): like the COM
# client, a host of the registered control that needs the simulated scale, and a display.
add_executable(atl_host ${CMAKE_CURRENT_SOURCE_DIR}/com/atl_host/atl_host_test.cpp
                        ${CMAKE_CURRENT_SOURCE_DIR}/com/win32/com_client.cpp
                        ${CMAKE_CURRENT_SOURCE_DIR}/com/win32/guids.cpp)
target_include_directories(atl_host PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/com/win32)
target_compile_definitions(atl_host PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
target_link_libraries(atl_host PRIVATE scalelink_com_headers gtest ole32 oleaut32 uuid gdi32 user32
                                       ws2_32)
add_dependencies(atl_host scalelink)
