# cmake -DROOM=<library> -DFILES=<a,b,...> -DALLOWED=<a,b,...> -DSTAMP=<file> -P room_includes.cmake
#
# Fails when one of FILES, the code of a room of the desktop module, includes a header of the
# module (shell/...) that ALLOWED does not name: an entry that ends in "/" allows a folder,
# any other entry one header. A relative path out of the file's folder fails as well, since
# it would get past the names. Writes STAMP when all is well, so that the build checks again
# only when one of the files changes.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" files "${FILES}")
string(REPLACE "," ";" allowed "${ALLOWED}")
get_filename_component(src_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

set(faults "")
foreach(file IN LISTS files)
  file(RELATIVE_PATH shown ${src_dir} ${file})
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" included "${line}")
    if(included MATCHES "(^|/)\\.\\.(/|$)")
      list(APPEND faults "${shown} includes ${included}: a relative path out of its folder")
    elseif(included MATCHES "^shell/")
      set(may FALSE)
      foreach(entry IN LISTS allowed)
        if(entry MATCHES "/$")
          string(FIND "${included}" "${entry}" at)
          if(at EQUAL 0)
            set(may TRUE)
          endif()
        elseif(included STREQUAL entry)
          set(may TRUE)
        endif()
      endforeach()
      if(NOT may)
        list(APPEND faults "${shown} includes ${included}")
      endif()
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN allowed ", " may_include)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "${ROOM} may include of the desktop module only ${may_include} "
                      "(src/shell/CMakeLists.txt); not:\n  ${listed}")
endif()
file(TOUCH ${STAMP})
