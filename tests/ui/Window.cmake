# The main window against the real stand-in server, and the program itself.
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)

add_executable(ui_window_tests
    ${CMAKE_CURRENT_LIST_DIR}/MainWindowTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainWindowUpnpTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/portmap/GatewayLab.h
    ${CMAKE_SOURCE_DIR}/tests/portmap/GatewayLab.cpp
    ${CMAKE_SOURCE_DIR}/tests/testnet/TestNet.h
    ${CMAKE_SOURCE_DIR}/tests/testnet/TestNet.cpp
)
target_include_directories(ui_window_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(ui_window_tests PRIVATE varnhold_ui varnhold_ui_test_main Qt5::Test Threads::Threads)
target_compile_definitions(ui_window_tests PRIVATE
    VARNHOLD_SERVER_BINARY="$<TARGET_FILE:varnhold-server>"
    VARNHOLDQT_BINARY="$<TARGET_FILE:varnholdqt>")
add_dependencies(ui_window_tests varnhold-server varnholdqt)
gtest_discover_tests(ui_window_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${VARNHOLD_UI_TEST_ENVIRONMENT}" TIMEOUT 120)
