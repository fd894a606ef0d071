# Outside code for the Windows build, compiled from Debian's own sources:
# TinyXML-2 from its source package (QX_TINYXML2_SOURCE, the folder
# `apt-get source tinyxml2` unpacks; scripts/run_windows.sh fetches it) and
# GoogleTest from /usr/src/googletest.
set(QX_TINYXML2_SOURCE "" CACHE PATH "TinyXML-2's unpacked Debian source package")
if(NOT EXISTS "${QX_TINYXML2_SOURCE}/tinyxml2.cpp")
    message(FATAL_ERROR "QX_TINYXML2_SOURCE must name the folder of `apt-get source tinyxml2`")
endif()
add_library(tinyxml2 STATIC ${QX_TINYXML2_SOURCE}/tinyxml2.cpp)
target_include_directories(tinyxml2 SYSTEM PUBLIC ${QX_TINYXML2_SOURCE})
add_library(tinyxml2::tinyxml2 ALIAS tinyxml2)
# find_package(tinyxml2) in the layers finds this target through an empty
# package file.
file(WRITE ${CMAKE_BINARY_DIR}/deps/tinyxml2/tinyxml2-config.cmake "# the target is made by windows_deps.cmake\n")
set(tinyxml2_DIR ${CMAKE_BINARY_DIR}/deps/tinyxml2 CACHE PATH "" FORCE)

if(QX_BUILD_TESTS)
    set(QX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(${QX_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/deps/googletest EXCLUDE_FROM_ALL)
endif()
