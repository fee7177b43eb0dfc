# test executables of the Forms group
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)

add_executable(ui_forms_tests
    ${CMAKE_CURRENT_LIST_DIR}/FormsTestSupport.h
    ${CMAKE_CURRENT_LIST_DIR}/DiagnosticsFormTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DataDialogTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OptionDialogsTest.cpp
)
target_include_directories(ui_forms_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(ui_forms_tests PRIVATE varnhold_ui varnhold_ui_test_main Qt5::Test)
gtest_discover_tests(ui_forms_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${VARNHOLD_UI_TEST_ENVIRONMENT}" TIMEOUT 60)
