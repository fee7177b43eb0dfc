# Diagnostics, data browser and option dialogs.
list(APPEND VARNHOLD_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DiagnosticsForm.h
    ${CMAKE_CURRENT_LIST_DIR}/DiagnosticsForm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DiagnosticsForm.ui
    ${CMAKE_CURRENT_LIST_DIR}/DataDialog.h
    ${CMAKE_CURRENT_LIST_DIR}/DataDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DataDialog.ui
    ${CMAKE_CURRENT_LIST_DIR}/ChangeUsernamePasswordDialog.h
    ${CMAKE_CURRENT_LIST_DIR}/ChangeUsernamePasswordDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChangeUsernamePasswordDialog.ui
    ${CMAKE_CURRENT_LIST_DIR}/ChangeListeningPortDialog.h
    ${CMAKE_CURRENT_LIST_DIR}/ChangeListeningPortDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChangeListeningPortDialog.ui
    ${CMAKE_CURRENT_LIST_DIR}/AddSharedFolderDialog.h
    ${CMAKE_CURRENT_LIST_DIR}/AddSharedFolderDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AddSharedFolderDialog.ui
    ${CMAKE_CURRENT_LIST_DIR}/SharedFilesRescannedDialog.h
    ${CMAKE_CURRENT_LIST_DIR}/SharedFilesRescannedDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SharedFilesRescannedDialog.ui
)
