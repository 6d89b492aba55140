# tolmi_normalise_host(<variable>): sets <variable> to its host written as the project's URL
# parser writes hosts, so that comparisons with the hosts of parsed URLs hold; a value that is
# no host alone (a port, a path, a character no host may hold) stops the configuration.
set(_tolmi_host_root ${CMAKE_CURRENT_LIST_DIR}/..)

function(tolmi_normalise_host variable)
  set(value "${${variable}}")
  # The check compiles the URL parser, so its answer is kept for the value it was given.
  if(DEFINED CACHE{_TOLMI_NORMALISED_${variable}_FROM}
     AND "$CACHE{_TOLMI_NORMALISED_${variable}_FROM}" STREQUAL "${value}")
    set(${variable} "$CACHE{_TOLMI_NORMALISED_${variable}}" PARENT_SCOPE)
    return()
  endif()
  set(url ${_tolmi_host_root}/platform/url)
  try_run(run_result compile_result ${CMAKE_BINARY_DIR}/normalise_host
          SOURCES ${_tolmi_host_root}/tools/normalise_host/main.cpp
                  ${url}/url.cpp ${url}/parser.cpp ${url}/host.cpp ${url}/idna.cpp
                  ${url}/percent_encode.cpp
          CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${_tolmi_host_root}/platform"
          LINK_LIBRARIES PkgConfig::ICU
          CXX_STANDARD 20
          CXX_STANDARD_REQUIRED ON
          COMPILE_OUTPUT_VARIABLE compile_output
          RUN_OUTPUT_VARIABLE run_output
          ARGS "${value}")
  if(NOT compile_result)
    message(FATAL_ERROR "${variable}: the host check did not build:\n${compile_output}")
  endif()
  if(NOT run_result EQUAL 0)
    message(FATAL_ERROR "${variable}: \"${value}\" is not a host name: ${run_output}")
  endif()
  if(NOT run_output STREQUAL value)
    message(STATUS "${variable}: \"${value}\" is written \"${run_output}\"")
  endif()
  set(_TOLMI_NORMALISED_${variable}_FROM "${value}" CACHE INTERNAL "")
  set(_TOLMI_NORMALISED_${variable} "${run_output}" CACHE INTERNAL "")
  set(${variable} "${run_output}" PARENT_SCOPE)
endfunction()
