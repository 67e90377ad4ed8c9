# Fails when an #include points up the layer order. Run by ctest:
#   cmake -DSOURCE_DIR=<repo> -P cmake/check_layers.cmake
#
# Layers, lowest first; a file may include its own folder and any folder of the same or a lower
# layer:
#   0 values                      plain value types every layer shares (Slots, Variant)
#   1 platform, encoding          our stand-in for the OS services; character tables
#   2 link, engine                frames, receiver, dispatch, link state, transports; the scale
#                                 engine (sessions per scale over the link's frames)
#   3 control, commands, sales    the control: properties, commands, events, activation; the
#     interface                   commands as values; the published interface as data
#   4 com, hall, sim              hosts of the control: the COM server, the hall service, and
#                                 the simulated scale (which speaks the frames of link/)
#   5 cli                         the scalelink command
# msgbox is a deliverable of its own that links nothing of libscalelink: it includes only itself.
# The hall runs on the engine and uses the commands as values: it does not include control/.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers: pass -DSOURCE_DIR=<repository root>")
endif()

set(rank_values 0)
set(rank_platform 1)
set(rank_encoding 1)
set(rank_link 2)
set(rank_engine 2)
set(rank_control 3)
set(rank_commands 3)
set(rank_sales 3)
set(rank_interface 3)
set(rank_com 4)
set(rank_hall 4)
set(rank_sim 4)
set(rank_cli 5)
set(alone msgbox)
# Folders whose files may not include another folder although its layer is lower.
set(apart_hall control)

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp
     ${SOURCE_DIR}/cli/*.h ${SOURCE_DIR}/cli/*.cpp ${SOURCE_DIR}/sim/*.h ${SOURCE_DIR}/sim/*.cpp)

set(violations "")
foreach(file IN LISTS files)
  # The layer of a file is its first folder under src/, or cli/ and sim/ themselves.
  if(file MATCHES "^src/([^/]+)/")
    set(from ${CMAKE_MATCH_1})
  elseif(file MATCHES "^([^/]+)/")
    set(from ${CMAKE_MATCH_1})
  else()
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "\"(([^\"/]+)/[^\"]*)\"")
      continue()
    endif()
    set(header ${CMAKE_MATCH_1})
    set(to ${CMAKE_MATCH_2})
    if(to STREQUAL from)
      continue()
    endif()
    set(bad FALSE)
    if(from IN_LIST alone OR to IN_LIST alone)
      # Only the command may show the message box.
      if(NOT (to IN_LIST alone AND from STREQUAL "cli"))
        set(bad TRUE)
      endif()
    elseif(DEFINED rank_${from} AND DEFINED rank_${to})
      if(rank_${to} GREATER rank_${from})
        set(bad TRUE)
      endif()
    elseif(DEFINED rank_${from})
      # A folder of ours that has no layer yet: give it one above before it is used.
      if(EXISTS ${SOURCE_DIR}/src/${to} OR EXISTS ${SOURCE_DIR}/${to}/CMakeLists.txt)
        set(bad TRUE)
      endif()
    endif()
    if(to IN_LIST apart_${from})
      set(bad TRUE)
    endif()
    if(bad)
      string(STRIP "${line}" line)
      list(APPEND violations "${file}: ${line}")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes that point up the layers:\n  ${text}")
endif()
message(STATUS "check_layers: ${SOURCE_DIR} includes point down the layers only")
