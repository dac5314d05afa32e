# bx_gtest(NAME sources... LIBS libs... [LABELS labels...])
# A GoogleTest executable registered with CTest; label "threads" marks the
# suites that the ThreadSanitizer build runs.
function(bx_gtest name)
  cmake_parse_arguments(T "" "" "LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  # One label only: a list would be split apart on its way into the test file.
  if(T_LABELS)
    list(GET T_LABELS 0 label)
  else()
    set(label unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label})
endfunction()
