# Lays out the program folder: the six folders (backup ships empty), and every shipped file that
# is not there yet. A file already in the folder is never overwritten, so what a user changed
# stays as it is; nothing is ever removed, so the backups a user has stay too.
foreach(dir cfg data sortings languages export backup)
  file(MAKE_DIRECTORY ${DST}/${dir})
endforeach()
file(GLOB_RECURSE shipped RELATIVE ${SRC} ${SRC}/*)
foreach(rel ${shipped})
  if(rel MATCHES "(^|/)\\.gitkeep$")
    continue()
  endif()
  if(NOT EXISTS ${DST}/${rel})
    get_filename_component(dir ${DST}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(COPY ${SRC}/${rel} DESTINATION ${dir})
  endif()
endforeach()
