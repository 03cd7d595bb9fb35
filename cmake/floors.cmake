# The floors of the sources: each folder includes only from the folders it stands on, and only
# platform/ includes the system's headers for sockets, threads, files, processes and mapping.
#   cmake -DSOURCE_DIR=<repository> -P cmake/floors.cmake
# Fails with one line per include that points up or sideways (ctest: Floors.EveryIncludePointsDown).
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "floors.cmake: SOURCE_DIR is not set")
endif()

set(common "platform wire protocol")
# folder | the folders its files may include from (its own included)
set(floors
  "platform|platform"
  "wire|platform wire"
  "protocol|platform wire protocol"
  "sdds_client|${common} sdds_client"
  "data_bucket|${common} data_bucket"
  "coordinator|${common} coordinator"
  # The launcher's verify computes parity with the parity bucket's own coding.
  "cluster|${common} cluster parity_bucket/coding"
  "parity_bucket/coding|${common} parity_bucket/coding"
  "parity_bucket/base|${common} parity_bucket/base"
  "parity_bucket/store|${common} parity_bucket/store parity_bucket/base parity_bucket/coding"
  "parity_bucket/creation|${common} parity_bucket/creation parity_bucket/store parity_bucket/base parity_bucket/coding"
  "parity_bucket/recovery|${common} parity_bucket/recovery parity_bucket/store parity_bucket/base parity_bucket/coding"
  "parity_bucket/runtime|${common} parity_bucket")
set(os_headers "sys/|unistd\\.h|pthread\\.h|windows\\.h|winsock|ws2tcpip|arpa/|netinet/|netdb\\.h|fcntl\\.h|poll\\.h|signal\\.h|csignal|dlfcn\\.h|spawn\\.h")

# out: TRUE when path lies in one of the folders of the list (it begins with "<folder>/").
function(in_one_of path folders out)
  set(found FALSE)
  foreach(folder IN LISTS folders)
    string(FIND "${path}" "${folder}/" at)
    if(at EQUAL 0)
      set(found TRUE)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(faults 0)
set(seen "")
foreach(floor IN LISTS floors)
  string(REPLACE "|" ";" parts "${floor}")
  list(GET parts 0 folder)
  list(GET parts 1 allowed)
  string(REPLACE " " ";" allowed "${allowed}")
  list(APPEND seen ${folder})
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(target ${CMAKE_MATCH_1})
        in_one_of("${target}" "${allowed}" fits)
        if(NOT fits)
          message("${rel}: includes ${target}, which ${folder}/ does not stand on")
          math(EXPR faults "${faults} + 1")
        endif()
      elseif(NOT folder STREQUAL "platform" AND line MATCHES "#[ \t]*include[ \t]*<(${os_headers})")
        message("${rel}: includes a system header (${CMAKE_MATCH_1}) that only platform/ may use")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

# A folder of program code that no floor names would pass unchecked.
file(GLOB tops RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(top IN LISTS tops)
  if(IS_DIRECTORY ${SOURCE_DIR}/${top} AND NOT top MATCHES "^(\\.|build|tests|fuzz|bench|cmake|docs)")
    file(GLOB_RECURSE code ${SOURCE_DIR}/${top}/*.cpp ${SOURCE_DIR}/${top}/*.h)
    foreach(f IN LISTS code)
      get_filename_component(dir ${f} DIRECTORY)
      file(RELATIVE_PATH reldir ${SOURCE_DIR} ${dir})
      in_one_of("${reldir}/" "${seen}" named)
      if(NOT named)
        message("${reldir}/: a folder of code on no floor (cmake/floors.cmake)")
        math(EXPR faults "${faults} + 1")
        break()
      endif()
    endforeach()
  endif()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) break the floors")
endif()
