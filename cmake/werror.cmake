# SDDS_WERROR: every target the project defines compiles with -Werror, so that a warning fails
# the build instead of scrolling by. Third-party code built in the tree (the Windows build's
# GoogleTest, from /usr/src/googletest) keeps its warnings as warnings: only the targets of
# directories inside the source tree are marked.
function(sdds_werror_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${sub} NORMALIZE own)
    if(own)
      sdds_werror_targets(${sub})
    endif()
  endforeach()
endfunction()
