# Runs in CTest after the discovered tests of this folder are defined.
foreach(suite translog_test translog_end_test translog_syslog_test)
  if(${suite}_TESTS)
    set_tests_properties(${${suite}_TESTS} PROPERTIES LABELS "unit;threads")
  endif()
endforeach()
if(translog_syslog_test_TESTS)
  set_tests_properties(${translog_syslog_test_TESTS} PROPERTIES RESOURCE_LOCK syslog514)
endif()
