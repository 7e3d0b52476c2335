# qlx_add_test(NAME LABEL SOURCES ... [LIBS ...] [DEFINITIONS ...] [DEPENDS ...]
#              [TIMEOUT SECONDS] [ENVIRONMENT VAR=VALUE ...])
# A Qt Test program run headless under CTest with its label (unit, integration, gui, soak).
# TIMEOUT (300 s unless given) is both CTest's limit for the program and QTest's limit for
# each test function (QTEST_FUNCTION_TIMEOUT, all of a function's data rows together), so
# the two never disagree. ENVIRONMENT adds variables to the test's own.
function(qlx_add_test name label)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;DEFINITIONS;DEPENDS;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  math(EXPR function_ms "${T_TIMEOUT} * 1000")
  set(environment QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 QTEST_FUNCTION_TIMEOUT=${function_ms} ${T_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${environment}")
endfunction()
