# Run at build time (cmake -P) over the driver's layer folders. The include paths already keep a
# layer from reaching the headers of the layers above it; this check covers the system libraries
# whose headers sit on the default path, where an include path cannot stop them; the HTTP server's
# set-up in common/, whose folder every layer sees; and quoted names with a folder, which the
# compiler looks for beside the unit before any include path.
#   -DDRIVER_DIR=<driver folder> -DSTAMP=<file written when every layer passes>
set(forbidden_model "gtk/|gdk/|webkit|cairo|microhttpd|HttpDaemon|curl/|libxml/|libxslt/|libexslt/|glib|fcntl|unistd|dirent|fstream|sys/")
set(forbidden_content "gtk/|gdk/|webkit|cairo|microhttpd|HttpDaemon|curl/")
set(forbidden_programs "${forbidden_content}")
set(forbidden_session "${forbidden_content}")
set(forbidden_peers "gtk/|gdk/|webkit|cairo|microhttpd|HttpDaemon")
set(forbidden_server "gtk/|gdk/|webkit|cairo|curl/")
set(forbidden_host "microhttpd|HttpDaemon")

set(failures "")
foreach(layer model content programs session peers server host)
  file(GLOB units "${DRIVER_DIR}/${layer}/*.h" "${DRIVER_DIR}/${layer}/*.cpp")
  foreach(unit ${units})
    file(STRINGS "${unit}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${includes})
      if(line MATCHES "[<\"](${forbidden_${layer}})")
        string(APPEND failures "\n  ${unit}: ${line} (the ${layer} layer may not use it)")
      elseif(line MATCHES "include[ \t]*\"[^\"]*[/\\]")
        # A quoted name is looked for beside the unit first, so a path would reach any folder.
        string(APPEND failures "\n  ${unit}: ${line} (a driver header is included by its name alone)")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "A driver layer includes what it may not use:${failures}")
endif()
file(WRITE "${STAMP}" "ok\n")
