# Configures a Release build of the source tree as a packager would (no options given) and
# compiles the browse test hooks there: their object must carry none of the test settings
# that the test build's own object carries (SOURCE, WORK and TEST_OBJECT come from ctest).
# Likewise the engine's stock-photo fetch (TEST_PHOTO_OBJECT), which tests route through a
# local site. Its web folder must not hold the page's test hook either.
foreach(var SOURCE WORK TEST_OBJECT TEST_PHOTO_OBJECT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(marker "VOREL_TEST_BROWSE_PROXY")
file(STRINGS ${TEST_OBJECT} in_test_build REGEX ${marker})
if(NOT in_test_build)
  message(FATAL_ERROR "the test build's hooks (${TEST_OBJECT}) do not mention ${marker}: the check below would prove nothing")
endif()

set(photo_marker "VOREL_TEST_PHOTO_PROXY")
file(STRINGS ${TEST_PHOTO_OBJECT} in_test_build REGEX ${photo_marker})
if(NOT in_test_build)
  message(FATAL_ERROR "the test build's photo fetch (${TEST_PHOTO_OBJECT}) does not mention ${photo_marker}: the check below would prove nothing")
endif()

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -DCMAKE_BUILD_TYPE=Release
                        -DVOREL_BUILD_TESTS=OFF -DVOREL_BUILD_BENCH=OFF
                RESULT_VARIABLE configured OUTPUT_QUIET ERROR_VARIABLE configure_errors)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "a Release configuration failed: ${configure_errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target vorel_browse_test_hooks vorel_engine_shell_client vorel_web
                RESULT_VARIABLE built OUTPUT_VARIABLE build_output ERROR_VARIABLE build_output)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the Release build of the hooks failed: ${build_output}")
endif()
file(GLOB_RECURSE objects ${WORK}/src/render_shell/CMakeFiles/vorel_browse_test_hooks.dir/*.o)
if(NOT objects)
  message(FATAL_ERROR "no object of the hooks in ${WORK}")
endif()
# The page's test hook: in the source, never in the web folder that a Release build serves.
if(NOT EXISTS ${SOURCE}/web/editor/test_hook.js)
  message(FATAL_ERROR "web/editor/test_hook.js is missing: the check below would prove nothing")
endif()
if(NOT EXISTS ${WORK}/out/resources/web/editor/editor.js)
  message(FATAL_ERROR "the Release build copied no web interface to ${WORK}/out/resources/web")
endif()
if(EXISTS ${WORK}/out/resources/web/editor/test_hook.js)
  message(FATAL_ERROR "a Release build serves the page's test hook (web/editor/test_hook.js)")
endif()
file(GLOB_RECURSE photo_objects ${WORK}/engine/CMakeFiles/vorel_engine_shell_client.dir/*.o)
if(NOT photo_objects)
  message(FATAL_ERROR "no object of the engine's photo fetch in ${WORK}")
endif()
foreach(object IN LISTS objects photo_objects)
  file(STRINGS ${object} found REGEX "VOREL_TEST_(BROWSE|PHOTO)")
  if(found)
    message(FATAL_ERROR "a Release build carries test hooks: ${object} mentions ${found}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
