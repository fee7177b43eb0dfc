# The transfers page, the user list and the user groups dialog.
list(APPEND VARNHOLD_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TransfersForm.h
    ${CMAKE_CURRENT_LIST_DIR}/TransfersForm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TransfersForm.ui
    ${CMAKE_CURRENT_LIST_DIR}/TransferProgressDelegate.h
    ${CMAKE_CURRENT_LIST_DIR}/TransferProgressDelegate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UserListForm.h
    ${CMAKE_CURRENT_LIST_DIR}/UserListForm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UserListForm.ui
    ${CMAKE_CURRENT_LIST_DIR}/UserGroupsDialog.h
    ${CMAKE_CURRENT_LIST_DIR}/UserGroupsDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UserGroupsDialog.ui
)
