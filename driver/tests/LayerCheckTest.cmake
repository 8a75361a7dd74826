# The layer check (cmake/CheckDriverLayers.cmake) over a driver folder of one unit per case.
#   -DCHECK=<the check script> -DWORK=<scratch folder>
# Each case: layer | the unit's include line | "refused" or "passes".
set(cases
  "session|#include <curl/curl.h>|refused"
  "session|#include \"microhttpd.h\"|refused"
  "session|#include \"curl/curl.h\"|refused"
  "session|#include \"../host/BrowserFrm.h\"|refused"
  "model|#  include  \"../session/Exam.h\"|refused"
  "model|#include <libxml/tree.h>|refused"
  "host|#include \"HttpDaemon.h\"|refused"
  "peers|#include <gtk/gtk.h>|refused"
  "server|#include <microhttpd.h>|passes"
  "server|#include \"HttpDaemon.h\"|passes"
  "peers|#include <curl/curl.h>|passes"
  "content|#include <libxml/tree.h>|passes"
  "session|#include \"Item.h\"  // AnswerFields, a/b|passes")
set(failures "")
set(n 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 layer)
  list(GET parts 1 line)
  list(GET parts 2 expected)
  math(EXPR n "${n} + 1")
  set(dir "${WORK}/case${n}")
  file(REMOVE_RECURSE "${dir}")
  foreach(l model content programs session peers server host)
    file(MAKE_DIRECTORY "${dir}/driver/${l}")
  endforeach()
  file(WRITE "${dir}/driver/${layer}/Unit.cpp" "#include <string>\n${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DDRIVER_DIR=${dir}/driver -DSTAMP=${dir}/ok -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    set(got passes)
  else()
    set(got refused)
  endif()
  if(NOT got STREQUAL expected)
    string(APPEND failures "\n  ${layer}: ${line}: ${got}, expected ${expected}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "The layer check decided wrongly:${failures}")
endif()
