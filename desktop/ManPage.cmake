# cmake -DCLI=vesper-cli -DHELP2MAN=help2man -DOUT=vesper-cli.1 -P ManPage.cmake
# Writes the man page of vesper-cli from its own --help and --version, with a section that
# holds the help of every subcommand, so the page says exactly what the program says.

execute_process(COMMAND ${CLI} --help OUTPUT_VARIABLE top RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CLI} --help failed")
endif()

# The subcommands are the indented first words after the line "Subcommands:".
string(REGEX REPLACE ".*\nSubcommands:\n" "" listing "${top}")
string(REPLACE "\n" ";" lines "${listing}")
set(subcommands)
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([a-z][a-z-]*)")
    list(APPEND subcommands ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT subcommands)
  message(FATAL_ERROR "no subcommands found in the help of ${CLI}")
endif()

set(include "[SUBCOMMANDS IN DETAIL]\n")
foreach(sub IN LISTS subcommands)
  execute_process(COMMAND ${CLI} ${sub} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CLI} ${sub} --help failed")
  endif()
  string(REPLACE "${CLI}" "vesper-cli" help "${help}")  # the help names the program as it was started
  string(REPLACE "\\" "\\\\" help "${help}")
  string(REGEX REPLACE "\n$" "" help "${help}")
  string(APPEND include ".SS ${sub}\n.nf\n${help}\n.fi\n")
endforeach()
get_filename_component(dir "${OUT}" DIRECTORY)
file(WRITE "${dir}/vesper-cli.h2m" "${include}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1
          "--name=show, extract and change GameCube disc images"
          "--include=${dir}/vesper-cli.h2m" "--output=${OUT}" ${CLI}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${CLI}")
endif()
