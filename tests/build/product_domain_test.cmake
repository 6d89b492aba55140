# The host setting of a build is written as the URL parser writes hosts, or refused with a
# message: cmake -DTOLMI_SOURCE_DIR=... -DWORK_DIR=... -P product_domain_test.cmake
set(cases
    "Tolmi.Example=tolmi.example"
    "B%C3%BCcher.Example=xn--bcher-kva.example"
    "tolmi.example:8443="
    "tolmi.example/login="
    "tolmi example=")
set(failures 0)
foreach(case IN LISTS cases)
  string(FIND "${case}" "=" at REVERSE)
  string(SUBSTRING "${case}" 0 ${at} given)
  math(EXPR after "${at} + 1")
  string(SUBSTRING "${case}" ${after} -1 expected)
  string(MAKE_C_IDENTIFIER "${given}" name)
  set(build ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${build})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${TOLMI_SOURCE_DIR}/tests/build/product_domain -B ${build}
            -DTOLMI_SOURCE_DIR=${TOLMI_SOURCE_DIR} "-DTOLMI_PRODUCT_DOMAIN=${given}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "")
    if(status EQUAL 0 OR NOT err MATCHES "TOLMI_PRODUCT_DOMAIN: \"[^\"]*\" is not a host name")
      message(SEND_ERROR "\"${given}\" was not refused with a message:\n${out}${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    set(got "")
    if(EXISTS ${build}/normalised.txt)
      file(READ ${build}/normalised.txt got)
    endif()
    if(NOT status EQUAL 0 OR NOT got STREQUAL expected)
      message(SEND_ERROR "\"${given}\" gave \"${got}\", not \"${expected}\":\n${out}${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
  file(REMOVE_RECURSE ${build})
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} host settings went wrong")
endif()
