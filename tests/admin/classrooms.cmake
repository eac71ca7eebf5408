torvel_add_test(test_classrooms ${CMAKE_CURRENT_LIST_DIR}/test_classrooms.cpp)
