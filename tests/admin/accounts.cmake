torvel_add_test(test_accounts ${CMAKE_CURRENT_LIST_DIR}/test_accounts.cpp)
torvel_add_test(test_account_dialogs ${CMAKE_CURRENT_LIST_DIR}/test_account_dialogs.cpp)
