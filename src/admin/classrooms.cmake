# Classrooms and groups: the store, and the administration dialogs with their group tree.
target_sources(torvel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ClassroomStore.h ${CMAKE_CURRENT_LIST_DIR}/ClassroomStore.cpp
)
target_sources(torvel_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/GroupTree.h ${CMAKE_CURRENT_LIST_DIR}/GroupTree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClassroomDlg.h ${CMAKE_CURRENT_LIST_DIR}/ClassroomDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AddGroupDlg.h ${CMAKE_CURRENT_LIST_DIR}/AddGroupDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClassroomManageDlg.h ${CMAKE_CURRENT_LIST_DIR}/ClassroomManageDlg.cpp
)
