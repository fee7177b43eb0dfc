# Tests of the transfers page, the user list and the user groups dialog, on the real transfer
# manager, server connection and peer messenger against a stand-in central server.
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)

add_executable(ui_transfer_views_tests
    ${CMAKE_CURRENT_LIST_DIR}/TransferViewsTestSupport.h
    ${CMAKE_CURRENT_LIST_DIR}/TransfersFormTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UserListFormTest.cpp
)
target_include_directories(ui_transfer_views_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(ui_transfer_views_tests PRIVATE varnhold_ui varnhold_ui_test_main Qt5::Test)
gtest_discover_tests(ui_transfer_views_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${VARNHOLD_UI_TEST_ENVIRONMENT}" TIMEOUT 60)
