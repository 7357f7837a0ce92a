# Names the multi-call stand-in TOOL under each DOS name in DIR: one relative symbolic link per
# name, so that the directory moves with the program (the build tree, an install, a package)
# and holds one copy of it. The program picks its part by the name it was started under.
string(REPLACE "," ";" NAMES "${NAMES}")
file(RELATIVE_PATH target "${DIR}" "${TOOL}")
foreach(n ${NAMES})
  # An older build left copies here; a link never replaces a file by itself.
  if(IS_SYMLINK "${DIR}/${n}" OR EXISTS "${DIR}/${n}")
    file(REMOVE "${DIR}/${n}")
  endif()
  file(CREATE_LINK "${target}" "${DIR}/${n}" SYMBOLIC)
endforeach()
file(TOUCH "${STAMP}")
