# Flags shared by every target of the project.

# Assertions are part of the program's behaviour: strip NDEBUG from every build type.
foreach(l_config "" _DEBUG _RELEASE _RELWITHDEBINFO _MINSIZEREL)
    foreach(l_lang C CXX)
        string(REPLACE "-DNDEBUG" "" CMAKE_${l_lang}_FLAGS${l_config} "${CMAKE_${l_lang}_FLAGS${l_config}}")
    endforeach()
endforeach()

add_library(varnhold_common INTERFACE)
target_compile_options(varnhold_common INTERFACE -Wall -Wextra -UNDEBUG)
target_compile_definitions(varnhold_common INTERFACE
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_FOREACH
    QT_DEPRECATED_WARNINGS
    QT_DISABLE_DEPRECATED_BEFORE=0x050F00
)

# A whole build under sanitizers: "address,undefined" for the full suite, "thread" for the
# threaded parts. Any report fails the test that caused it.
set(VARNHOLD_SANITIZE "" CACHE STRING "Sanitizers for every target: empty, address,undefined or thread")
if(VARNHOLD_SANITIZE)
    add_compile_options(-fsanitize=${VARNHOLD_SANITIZE} -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${VARNHOLD_SANITIZE})
endif()

# The store and its tests are also built with AddressSanitizer, so lifetime faults of
# handlers and items show up in the ordinary test run. A sanitizer build has them everywhere
# (and AddressSanitizer cannot join ThreadSanitizer), so there these targets add nothing.
if(VARNHOLD_SANITIZE)
    set(VARNHOLD_ASAN_FLAGS "")
else()
    set(VARNHOLD_ASAN_FLAGS -fsanitize=address -fno-omit-frame-pointer)
endif()

# The core libraries run headless: fail the configure step if one of them links a GUI module.
function(varnhold_check_core_target i_target)
    get_target_property(l_libraries ${i_target} LINK_LIBRARIES)
    foreach(l_library IN LISTS l_libraries)
        if(l_library MATCHES "Qt5::(Widgets|Gui)")
            message(FATAL_ERROR "${i_target} is a core library and must not link ${l_library}")
        endif()
    endforeach()
endfunction()
