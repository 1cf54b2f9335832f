# cmake -DLAYER=<name> -DFOLDER=<dir> -DALLOWED=<a,b,...> -DSTAMP=<file> -P layer_includes.cmake
#
# Fails when a header or source of the update layer in FOLDER includes a header of an update
# folder (ota/<folder>/...) that is not in ALLOWED (the layer itself and the layers it
# uses), or reaches another folder by a relative path. Writes STAMP when all is well, so
# that the build runs the check again only when a file of the layer changes.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" allowed "${ALLOWED}")
file(GLOB files ${FOLDER}/*.h ${FOLDER}/*.cpp)
set(faults "")
foreach(file IN LISTS files)
  get_filename_component(file_name ${file} NAME)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" included "${line}")
    if(included MATCHES "(^|/)\\.\\.(/|$)")
      list(APPEND faults "ota/${LAYER}/${file_name} includes ${included}: a relative path out of its folder")
    elseif(included MATCHES "^ota/([^/]+)/")
      if(NOT CMAKE_MATCH_1 IN_LIST allowed)
        list(APPEND faults "ota/${LAYER}/${file_name} includes ${included}")
      endif()
    endif()
  endforeach()
endforeach()

if(faults)
  list(REMOVE_ITEM allowed ${LAYER})
  if(allowed)
    list(JOIN allowed ", ota/" uses)
    set(uses "ota/${uses}")
  else()
    set(uses "no other update folder")
  endif()
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "ota/${LAYER} uses ${uses} (src/ota/CMakeLists.txt); "
                      "it may not include:\n  ${listed}")
endif()
file(TOUCH ${STAMP})
