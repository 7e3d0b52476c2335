# qlx_add_test(NAME LABEL SOURCES ... [LIBS ...] [DEFINITIONS ...] [DEPENDS ...]
#              [TIMEOUT SECONDS] [COST N] [ENVIRONMENT VAR=VALUE ...] [APART FUNCTION[:ROW] ...])
# A Qt Test program run headless under CTest with its label (unit, integration, gui, soak).
# TIMEOUT (300 s unless given) is both CTest's limit for the program and QTest's limit for
# each test function (QTEST_FUNCTION_TIMEOUT, all of a function's data rows together), so
# the two never disagree. ENVIRONMENT adds variables to the test's own.
#
# The suite mostly waits on the line's timers, so the test command runs many tests at once.
# APART names the program's longest functions, or single data rows of one ("function:row"),
# each run as a CTest entry of its own beside the rest: NAME_<function>[_<row>] in lower
# case with underscores. The program's own entry skips those functions: it names them in
# $QLX_RUN_ELSEWHERE, which the program's init() reads (tests/fixtures/run_elsewhere.h).
# COST starts the program's entry that much earlier; entries apart cost 100 at least, so
# that the longest waits start first and none is left running alone at the end.
function(qlx_add_test name label)
  cmake_parse_arguments(T "" "TIMEOUT;COST" "SOURCES;LIBS;DEFINITIONS;DEPENDS;ENVIRONMENT;APART" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  math(EXPR function_ms "${T_TIMEOUT} * 1000")
  set(environment QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 QTEST_FUNCTION_TIMEOUT=${function_ms} ${T_ENVIRONMENT})

  set(elsewhere "")
  set(apart_cost ${T_COST})
  if(apart_cost LESS 100)
    set(apart_cost 100)
  endif()
  foreach(item IN LISTS T_APART)
    string(REGEX REPLACE ":.*" "" function "${item}")
    list(APPEND elsewhere "${function}")
    string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" entry "${item}")
    string(TOLOWER "${entry}" entry)
    string(REGEX REPLACE "[^a-z0-9]+" "_" entry "${entry}")
    string(REGEX REPLACE "_$" "" entry "${entry}")
    add_test(NAME ${name}_${entry} COMMAND ${name} "${item}")
    set_tests_properties(${name}_${entry} PROPERTIES LABELS ${label} TIMEOUT ${T_TIMEOUT} COST ${apart_cost}
                         ENVIRONMENT "${environment}")
  endforeach()
  list(REMOVE_DUPLICATES elsewhere)
  list(JOIN elsewhere " " elsewhere)

  if(elsewhere)
    list(APPEND environment "QLX_RUN_ELSEWHERE=${elsewhere}")
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT ${T_TIMEOUT} COST ${T_COST}
                       ENVIRONMENT "${environment}")
endfunction()
