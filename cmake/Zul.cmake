# Shared build helpers.

# zul_embed_version(<target>): puts the file version into the ".zul_version" section of the target's
# file, where GetFileVersion finds it.
function(zul_embed_version target)
  set(src "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.c")
  file(WRITE "${src}.in"
    "__attribute__((section(\".zul_version\"), used))\nstatic const char zul_file_version[] = \"@ZUL_FILE_VERSION@\";\n")
  configure_file("${src}.in" "${src}" @ONLY)
  target_sources(${target} PRIVATE "${src}")
endfunction()

# zul_gtest(<name> SOURCES ... LIBS ... [DISPLAY [WM] [CASES]]): a GoogleTest executable registered
# with CTest. DISPLAY runs each test under tests/with-display.sh, which starts a virtual X server
# when there is no usable display, after the fixture zul_display (tests/support) has warmed it. WM
# registers the same tests once more as <name>_under_wm, with a window manager (openbox) started
# on that server first, as on a candidate's desktop. A DISPLAY program is one CTest entry unless
# CASES registers each of its cases as an entry of its own, for programs whose cases are long;
# COST <n> with it starts them before the entries of less cost.
function(zul_gtest name)
  cmake_parse_arguments(Z "DISPLAY;WM;CASES" "COST" "SOURCES;LIBS;LABELS" ${ARGN})
  # The folders the tests look for also reach a test run by hand, outside CTest.
  set(envsrc "${CMAKE_CURRENT_BINARY_DIR}/${name}_test_env.cpp")
  file(CONFIGURE OUTPUT "${envsrc}" CONTENT "#include <cstdlib>
namespace {
const bool kTestEnv = [] {
  setenv(\"ZUL_BUILD_DIR\", \"${PROJECT_BINARY_DIR}\", 0);
  setenv(\"ZUL_SOURCE_DIR\", \"${PROJECT_SOURCE_DIR}\", 0);
  return true;
}();
}  // namespace
")
  add_executable(${name} ${Z_SOURCES} "${envsrc}")
  target_link_libraries(${name} PRIVATE ${Z_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(Z_DISPLAY AND Z_CASES)
    # Each case is a CTest entry of its own (<name>.<Suite>.<Case>), run under its own virtual X
    # server, so that CTest runs a long program's cases side by side.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/with-display.sh)
    # One value per property (gtest_discover_tests passes them on as separate arguments): the
    # program sets ZUL_BUILD_DIR itself when it is not set.
    set(props LABELS display FIXTURES_REQUIRED zul_display
              ENVIRONMENT_MODIFICATION "ZUL_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}")
    if(Z_COST)
      list(APPEND props COST ${Z_COST})
    endif()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60
      PROPERTIES ${props} ENVIRONMENT "ZUL_BUILD_DIR=${PROJECT_BINARY_DIR}")
    if(Z_WM)
      gtest_discover_tests(${name} TEST_PREFIX "${name}_under_wm." DISCOVERY_TIMEOUT 60
        PROPERTIES ${props} ENVIRONMENT "ZUL_TEST_WM=openbox")
    endif()
  elseif(Z_DISPLAY)
    add_test(NAME ${name}
             COMMAND ${PROJECT_SOURCE_DIR}/tests/with-display.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "display;${Z_LABELS}" FIXTURES_REQUIRED zul_display
      ENVIRONMENT "ZUL_BUILD_DIR=${PROJECT_BINARY_DIR};ZUL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(Z_WM)
      add_test(NAME ${name}_under_wm
               COMMAND ${PROJECT_SOURCE_DIR}/tests/with-display.sh $<TARGET_FILE:${name}>)
      set_tests_properties(${name}_under_wm PROPERTIES LABELS "display;${Z_LABELS}" FIXTURES_REQUIRED zul_display
        ENVIRONMENT "ZUL_BUILD_DIR=${PROJECT_BINARY_DIR};ZUL_SOURCE_DIR=${PROJECT_SOURCE_DIR};ZUL_TEST_WM=openbox")
    endif()
  else()
    # One variable per property: gtest_discover_tests passes the properties on as separate
    # arguments, so a two-element ENVIRONMENT list would lose its second element.
    set(props ENVIRONMENT "ZUL_BUILD_DIR=${PROJECT_BINARY_DIR}"
              ENVIRONMENT_MODIFICATION "ZUL_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}")
    if(Z_LABELS)
      list(APPEND props LABELS "${Z_LABELS}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()

# zul_add_subfolders(): adds every subfolder of the current folder that has a CMakeLists.txt, in
# name order, so that an area adds its part without editing the parent.
macro(zul_add_subfolders)
  file(GLOB _zul_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _zul_children)
  foreach(_zul_child ${_zul_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_zul_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_zul_child}/CMakeLists.txt)
      add_subdirectory(${_zul_child})
    endif()
  endforeach()
endmacro()
