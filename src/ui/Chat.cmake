# Room pages, private chat pages and the room list rows.
list(APPEND VARNHOLD_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ChatForm.h
    ${CMAKE_CURRENT_LIST_DIR}/ChatForm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChatForm.ui
    ${CMAKE_CURRENT_LIST_DIR}/ChatTabs.h
    ${CMAKE_CURRENT_LIST_DIR}/ChatTabs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NamedTab.h
    ${CMAKE_CURRENT_LIST_DIR}/NamedTab.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QRoomListItemWidget.h
    ${CMAKE_CURRENT_LIST_DIR}/QRoomListItemWidget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QRoomUserListItemWidget.h
    ${CMAKE_CURRENT_LIST_DIR}/QRoomUserListItemWidget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RoomForm.h
    ${CMAKE_CURRENT_LIST_DIR}/RoomForm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RoomForm.ui
    ${CMAKE_CURRENT_LIST_DIR}/RoomTabWidget.h
    ${CMAKE_CURRENT_LIST_DIR}/RoomTabWidget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RoomTabs.h
    ${CMAKE_CURRENT_LIST_DIR}/RoomTabs.cpp
)
