# cmake -DSRC=... -DDST=... [-DEXTRA=Name=value] -P CopySettings.cmake
# Copies a settings file so that the copy is never readable by group or others, not even for the
# moment between writing and changing its mode.
file(READ "${SRC}" text)
file(WRITE "${DST}.new" "")
file(CHMOD "${DST}.new" PERMISSIONS OWNER_READ OWNER_WRITE)
file(APPEND "${DST}.new" "${text}")
if(EXTRA)
  file(APPEND "${DST}.new" "\n# Added by the build\n${EXTRA}\n")
endif()
file(RENAME "${DST}.new" "${DST}")
