# The search view and the share browser.
list(APPEND VARNHOLD_UI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SearchResultListItem.h
    ${CMAKE_CURRENT_LIST_DIR}/SearchResultListItem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SearchResultsForm.h
    ${CMAKE_CURRENT_LIST_DIR}/SearchResultsForm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SearchResultsForm.ui
    ${CMAKE_CURRENT_LIST_DIR}/SearchForm.h
    ${CMAKE_CURRENT_LIST_DIR}/SearchForm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SearchForm.ui
    ${CMAKE_CURRENT_LIST_DIR}/SharesForm.h
    ${CMAKE_CURRENT_LIST_DIR}/SharesForm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SharesForm.ui
    ${CMAKE_CURRENT_LIST_DIR}/ShareForm.h
    ${CMAKE_CURRENT_LIST_DIR}/ShareForm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ShareForm.ui
)
