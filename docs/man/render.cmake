# Render a manual page: its template with the program's own --help in
# place of @HELP@ (so the page never drifts from the program), gzipped as
# Debian installs manual pages.
#   cmake -DPROGRAM=path -DTEMPLATE=page.1 -DOUT=build/man/page.1 -P render.cmake
file(READ "${TEMPLATE}" page)
if(page MATCHES "@HELP@")
  execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
  endif()
  # roff: a backslash is \e, and a line may not begin with a control character
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" help "\n${help}")
  string(REGEX REPLACE "^\n" "" help "${help}")
  string(REGEX REPLACE "\n$" "" help "${help}")
  string(REPLACE "@HELP@" "${help}" page "${page}")
endif()
file(WRITE "${OUT}" "${page}")
execute_process(COMMAND gzip -9nf "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${OUT} failed")
endif()
