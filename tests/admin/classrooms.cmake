torvel_add_test(test_classrooms ${CMAKE_CURRENT_LIST_DIR}/test_classrooms.cpp)
# Its data rows empty the shared server databases.
set_tests_properties(test_classrooms PROPERTIES RESOURCE_LOCK torvel_server_databases)
