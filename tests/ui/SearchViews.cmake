# test executable of the search and share views
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)

add_executable(ui_search_views_tests
    ${CMAKE_CURRENT_LIST_DIR}/SearchViewsTestSupport.h
    ${CMAKE_CURRENT_LIST_DIR}/SearchFormTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ShareFormTest.cpp
)
target_include_directories(ui_search_views_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(ui_search_views_tests PRIVATE varnhold_ui varnhold_ui_test_main Qt5::Test)
gtest_discover_tests(ui_search_views_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${VARNHOLD_UI_TEST_ENVIRONMENT}" TIMEOUT 60)
