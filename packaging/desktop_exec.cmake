# vorel_desktop_exec(<out-var> <path>): the program path as the first word of a desktop
# entry's Exec line, written exactly as the app writes it when it registers vorel:// links
# itself, so that the app recognises an installed entry as naming it. A plain path stays
# bare; one with a character that desktop entries reserve is quoted, `"`, `` ` ``, `$` and
# `\` taking a backslash inside the quotes; then every backslash is doubled and a "%" is
# written "%%".
function(vorel_desktop_exec out path)
  set(value "${path}")
  set(quote FALSE)
  foreach(reserved " " "\t" "\n" "\"" "'" "\\" ">" "<" "~" "|" "&" "\;" "$" "*" "?" "#" "(" ")" "`")
    string(FIND "${value}" "${reserved}" at)
    if(NOT at EQUAL -1)
      set(quote TRUE)
    endif()
  endforeach()
  string(FIND "${value}" ";" at)  # a list separator to foreach, so looked for on its own
  if(NOT at EQUAL -1)
    set(quote TRUE)
  endif()
  if(quote)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "`" "\\`" value "${value}")
    string(REPLACE "$" "\\$" value "${value}")
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "%" "%%" value "${value}")
  if(quote)
    set(value "\"${value}\"")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
