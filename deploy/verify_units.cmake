# The service units of deploy/ through `systemd-analyze verify`: the ctest entry
# Deploy.ServiceUnitsVerify runs this script. The units name the programs in /usr/local/bin, where
# docs/hosts.md installs them; verify wants every ExecStart program to exist, so the copies it
# checks name the programs of this build instead, and the templates get an instance (entity 21,
# parity bucket 1). Any line of its output about one of our units fails the check, as does its
# exit status; a machine without systemd-analyze skips it with one line.
#   cmake -DSOURCE_DIR=... -DBIN_DIR=... -DWORK_DIR=... -P deploy/verify_units.cmake
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(NOT SYSTEMD_ANALYZE)
  message("systemd-analyze is not installed: the service units of deploy/ are not verified")
  return()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(units coordinator.service data_bucket@21.service parity_bucket@1.service)
set(paths)
foreach(unit ${units})
  string(REGEX REPLACE "@[^.]*\\." "@." template "${unit}")
  file(READ "${SOURCE_DIR}/deploy/${template}" text)
  string(REPLACE "/usr/local/bin/" "${BIN_DIR}/" text "${text}")
  file(WRITE "${WORK_DIR}/${unit}" "${text}")
  list(APPEND paths "${WORK_DIR}/${unit}")
endforeach()
execute_process(COMMAND "${SYSTEMD_ANALYZE}" verify --man=no ${paths}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(ours "")
string(REPLACE "\n" ";" lines "${out}")
foreach(line ${lines})
  foreach(unit coordinator data_bucket parity_bucket)
    if(line MATCHES "${unit}")
      string(APPEND ours "${line}\n")
      break()
    endif()
  endforeach()
endforeach()
if(NOT status EQUAL 0 OR NOT ours STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify refuses the units of deploy/ (exit ${status}):\n${out}")
endif()
message("systemd-analyze verify: ${units} pass")
