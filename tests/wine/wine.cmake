# Windows test executables run under Wine: a template prefix made once in the build folder
# (headless: no Mono, no Gecko), and the launcher that test discovery and ctest go through.
find_program(WINE_PROGRAM NAMES wine64 wine PATHS /usr/lib/wine REQUIRED)
find_program(WINESERVER_PROGRAM NAMES wineserver64 wineserver PATHS /usr/lib/wine REQUIRED)
set(SDDS_WINE_ROOT ${CMAKE_BINARY_DIR}/wine)
set(WINE ${WINE_PROGRAM})
set(WINESERVER ${WINESERVER_PROGRAM})
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_command(
  OUTPUT ${SDDS_WINE_ROOT}/template/system.reg
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${SDDS_WINE_ROOT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SDDS_WINE_ROOT}
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${SDDS_WINE_ROOT}/template WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=" ${WINE_PROGRAM} wineboot --init
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${SDDS_WINE_ROOT}/template ${WINESERVER_PROGRAM} -w
  COMMENT "Making the Wine prefix the tests copy"
  VERBATIM)
add_custom_target(wine_prefix ALL DEPENDS ${SDDS_WINE_ROOT}/template/system.reg)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run --own-network)
