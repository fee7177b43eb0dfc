# Tests of the tool bars, the user menu, layout memory, focus helpers, text conversion and images.
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)

add_executable(ui_bars_tests
    ${CMAKE_CURRENT_LIST_DIR}/ActionSetToolBarTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EventToolBarTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FocusWidgetTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ResourcesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SizeManagerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextConversionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UserMenuOptionsTest.cpp
)
target_include_directories(ui_bars_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(ui_bars_tests PRIVATE varnhold_ui varnhold_ui_test_main Qt5::Test)
gtest_discover_tests(ui_bars_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${VARNHOLD_UI_TEST_ENVIRONMENT}" TIMEOUT 60)
