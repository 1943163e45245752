# The floors of the house: a folder's library and programs may include only
# headers of folders on lower floors, and of their own folder. Tests and test
# helpers are not checked (they may use the testing library above).
#
# A folder is named by its path; a header's folder is the path of its include
# without the file name. `pc/machine.h` is the PC's one entry point: it only
# declares the pieces, so every folder may include it, and `pc/machine.cpp`,
# which builds the real machine from every piece, stands above the pc floors.
# One entry per floor; folders that share a floor are separated by blanks
# (they may not include each other).
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
set(KAVLO_FLOORS
  "pc/host"
  "pc/dos"
  "pc/bios"
  "common"
  "formats"
  "setup"
  "lists driver_link itelex"
  "server/core"
  "server/line"
  "server/outgoing server/incoming"
  "server/run driver adapter station installer"
  "gateway/common"
  "gateway/pc"
  "gateway/spool"
  "gateway/mail"
  "gateway/cli"
  "testing"
  "testing/server testing/installer")

# The towers: the programs' own folders, side by side above the shared floors.
# A folder of a tower may include the shared floors below it and the lower
# floors of its own tower, but no other tower's folders unless the tower is
# named after its "uses" (tower=folders... uses=tower,tower). Folders in no
# tower (the shared floors) are open to every folder above them.
set(KAVLO_TOWERS
  "server=server/core,server/line,server/outgoing,server/incoming,server/run"
  "driver=driver"
  "adapter=adapter"
  "station=station"
  "installer=installer"
  "gateway=gateway/common,gateway/pc,gateway/spool,gateway/mail,gateway/cli uses=server"
  "testing=testing,testing/server,testing/installer uses=server,driver,adapter,station,installer")

# Checks the tree at ROOT (default: the source tree). Run as a script for a
# tree of one's own: cmake -DKAVLO_FLOORS_ROOT=<dir> -P cmake/KavloFloors.cmake
function(kavlo_check_floors)
  set(root ${CMAKE_SOURCE_DIR})
  if(ARGC GREATER 0)
    set(root ${ARGV0})
  endif()
  set(index 0)
  foreach(floor ${KAVLO_FLOORS})
    separate_arguments(dirs UNIX_COMMAND "${floor}")
    foreach(dir ${dirs})
      set(floor_of_${dir} ${index})
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  foreach(entry ${KAVLO_TOWERS})
    string(REGEX MATCH "^([a-z_]+)=([^ ]+)( uses=(.+))?$" matched "${entry}")
    if(NOT matched)
      message(FATAL_ERROR "cmake/KavloFloors.cmake: a tower entry that cannot be read: ${entry}")
    endif()
    set(tower ${CMAKE_MATCH_1})
    string(REPLACE "," ";" members "${CMAKE_MATCH_2}")
    string(REPLACE "," ";" uses "${CMAKE_MATCH_4}")
    foreach(dir ${members})
      set(tower_of_${dir} ${tower})
    endforeach()
    set(uses_of_${tower} ${tower} ${uses})
  endforeach()
  set(problems "")
  foreach(floor ${KAVLO_FLOORS})
    separate_arguments(dirs UNIX_COMMAND "${floor}")
    foreach(dir ${dirs})
      file(GLOB sources ${root}/${dir}/*.cpp ${root}/${dir}/*.h)
      foreach(src ${sources})
        get_filename_component(base ${src} NAME)
        if(base MATCHES "_test\\.cpp$|_testutil\\.(cpp|h)$|_fixture\\.h$")
          continue()
        endif()
        file(STRINGS ${src} includes REGEX "^#include \"")
        foreach(line ${includes})
          string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
          get_filename_component(header_dir ${header} DIRECTORY)
          if(header STREQUAL "pc/machine.h" OR header_dir STREQUAL dir)
            continue()
          endif()
          if(NOT DEFINED floor_of_${header_dir})
            if(EXISTS ${root}/${header})
              list(APPEND problems "${dir}/${base} includes ${header}, a folder on no floor")
            endif()
            continue()
          endif()
          if(NOT floor_of_${header_dir} LESS floor_of_${dir})
            list(APPEND problems "${dir}/${base} includes ${header}, which is not on a lower floor")
          elseif(DEFINED tower_of_${header_dir})
            set(allowed "")
            if(DEFINED tower_of_${dir})
              set(allowed ${uses_of_${tower_of_${dir}}})
            endif()
            if(NOT tower_of_${header_dir} IN_LIST allowed)
              set(tower_problem "${dir}/${base} includes ${header}, of the ${tower_of_${header_dir}} tower,")
              list(APPEND problems "${tower_problem} which its folder may not use")
            endif()
          endif()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "Includes that break the floors (cmake/KavloFloors.cmake):\n  ${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KAVLO_FLOORS_ROOT)
  kavlo_check_floors(${KAVLO_FLOORS_ROOT})
endif()
