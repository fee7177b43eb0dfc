# The main window.
list(APPEND VARNHOLD_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MainWindow.h
    ${CMAKE_CURRENT_LIST_DIR}/MainWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainWindow.ui
    ${CMAKE_CURRENT_LIST_DIR}/ShutdownSignals.h
    ${CMAKE_CURRENT_LIST_DIR}/ShutdownSignals.cpp
)
