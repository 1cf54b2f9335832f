# Makes the Debian package of this build with CPack, as `make package` does for a release
# build, and holds it to what Debian asks: lintian finds no error in it, and its Depends
# name the libraries that the program and its module link (from dpkg-shlibdeps) and
# xdg-utils. BUILD and WORK come from ctest.
foreach(var BUILD WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND cpack -G DEB -B ${WORK} --config ${BUILD}/CPackConfig.cmake
                WORKING_DIRECTORY ${BUILD}
                RESULT_VARIABLE packed OUTPUT_VARIABLE pack_output ERROR_VARIABLE pack_output)
file(GLOB debs ${WORK}/*.deb)
if(NOT packed EQUAL 0 OR NOT debs)
  message(FATAL_ERROR "cpack failed: ${pack_output}")
endif()
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages, one was expected: ${debs}")
endif()

execute_process(COMMAND dpkg-deb --field ${debs} Package Depends
                RESULT_VARIABLE read OUTPUT_VARIABLE fields ERROR_VARIABLE fields)
message(STATUS "${fields}")
foreach(wanted "Package: vorel" "xdg-utils" "libgtk-3-0" "libwebkit2gtk-4.1-0" "libc6")
  string(FIND "${fields}" "${wanted}" at)
  if(NOT read EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "the package's fields lack ${wanted}:\n${fields}")
  endif()
endforeach()

execute_process(COMMAND lintian --fail-on error --no-tag-display-limit ${debs}
                RESULT_VARIABLE linted OUTPUT_VARIABLE lint_output ERROR_VARIABLE lint_output)
message(STATUS "lintian:\n${lint_output}")
if(NOT linted EQUAL 0)
  message(FATAL_ERROR "lintian found errors in ${debs}")
endif()
