# Tests of the room pages, the private chat tabs and the room list, against the real stand-in
# server (varnhold-server) with raw clients for the other users.
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)

add_executable(ui_chat_tests
    ${CMAKE_CURRENT_LIST_DIR}/ChatTestSupport.h
    ${CMAKE_CURRENT_LIST_DIR}/RoomFormTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChatFormTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RoomListTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/testnet/TestNet.h
    ${CMAKE_SOURCE_DIR}/tests/testnet/TestNet.cpp
)
target_include_directories(ui_chat_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(ui_chat_tests PRIVATE varnhold_ui varnhold_ui_test_main Qt5::Test)
target_compile_definitions(ui_chat_tests PRIVATE
    VARNHOLD_SERVER_BINARY="$<TARGET_FILE:varnhold-server>")
add_dependencies(ui_chat_tests varnhold-server)
gtest_discover_tests(ui_chat_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${VARNHOLD_UI_TEST_ENVIRONMENT}" TIMEOUT 60)
