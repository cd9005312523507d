# The unit test programs of a Win32 cross build (QV_WIN32_UNIT_TESTS), run under Wine by
# scripts/checks/win32-unit-tests. GoogleTest is built from Debian's sources with the
# cross compiler. Only the programs that need nothing of POSIX are built: the others
# stand in for the Windows directory with $WINDIR and a temporary directory, which
# Windows does not let a program choose.
set(QV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
if(NOT EXISTS ${QV_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources at ${QV_GOOGLETEST_SOURCE}")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${QV_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# qv_win32_tests(MODULE LINKS...): tests/<module>/*_test.cpp -> <module>_tests.exe.
function(qv_win32_tests module)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${module}/*.cpp)
  add_executable(${module}_tests ${sources})
  target_include_directories(${module}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests
                             ${PROJECT_SOURCE_DIR}/tools)
  target_link_libraries(${module}_tests PRIVATE ${ARGN} gmock gtest_main)
  target_compile_definitions(${module}_tests PRIVATE
                             QV_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/${module}/fixtures")
endfunction()

qv_win32_tests(host qv_store)
qv_win32_tests(script qv_core hostsim)
qv_win32_tests(web qv_web qv_store qv_platform hostsim)
qv_win32_tests(files qv_store qv_platform)
