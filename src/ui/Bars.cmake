# Tool bars, the user context menu, layout memory, focus helpers, text conversion and the
# compiled-in images.
# The images are copied into src/resources (see its README.md) and listed in a .qrc there, which
# the ui library's AUTORCC compiles; InitUiResources() links them into the static library's users.
list(APPEND VARNHOLD_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ActionSetToolBar.h
    ${CMAKE_CURRENT_LIST_DIR}/ActionSetToolBar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EventToolBar.h
    ${CMAKE_CURRENT_LIST_DIR}/EventToolBar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FocusWidget.h
    ${CMAKE_CURRENT_LIST_DIR}/FocusWidget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SizeManager.h
    ${CMAKE_CURRENT_LIST_DIR}/SizeManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextConversion.h
    ${CMAKE_CURRENT_LIST_DIR}/TextConversion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UiResources.h
    ${CMAKE_CURRENT_LIST_DIR}/UiResources.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UserMenuOptions.h
    ${CMAKE_CURRENT_LIST_DIR}/UserMenuOptions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../resources/varnhold_images.qrc
)
