# Login and operator accounts.
target_sources(torvel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Session.h ${CMAKE_CURRENT_LIST_DIR}/Session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UserAccounts.h ${CMAKE_CURRENT_LIST_DIR}/UserAccounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoginBrake.h ${CMAKE_CURRENT_LIST_DIR}/LoginBrake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AccountEvents.h ${CMAKE_CURRENT_LIST_DIR}/AccountEvents.cpp
)
target_sources(torvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LoginDlg.h ${CMAKE_CURRENT_LIST_DIR}/LoginDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UserManageDlg.h ${CMAKE_CURRENT_LIST_DIR}/UserManageDlg.cpp
)
