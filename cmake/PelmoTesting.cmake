# One helper per kind of test: each links what the test needs and registers it with CTest.

# GoogleTest: the installed one, or, with PELMO_GTEST_SOURCE_DIR, built here from its source
# (Debian ships it in /usr/src/googletest) with the compiler of this build, as a cross build
# needs.
set(PELMO_GTEST_SOURCE_DIR "" CACHE PATH "GoogleTest source to build with this compiler")
if(PELMO_GTEST_SOURCE_DIR)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${PELMO_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)  # older GoogleTest sources do not name them so themselves
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Every test keeps the journals of its runs in the build folder, never in the user's home.
set(PELMO_TEST_STATE_DIR "${PROJECT_BINARY_DIR}/test-state")

# pelmo_add_engine_test(name source...): a GoogleTest program that links the engine alone.
function(pelmo_add_engine_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE pelmo_engine GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/engine)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "XDG_STATE_HOME=${PELMO_TEST_STATE_DIR}")
endfunction()

# pelmo_add_photo_test(name source...): a GoogleTest program over the shooting-time reader and
# the engine, with the tests' own small photo files.
function(pelmo_add_photo_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE pelmo_photo GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/engine
                                             ${PROJECT_SOURCE_DIR}/tests/photo)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "XDG_STATE_HOME=${PELMO_TEST_STATE_DIR}")
endfunction()

# pelmo_add_ui_test(name source...): a QtTest program over the windows, run on Qt's offscreen
# platform; its screenshots go into the build folder.
function(pelmo_add_ui_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE pelmo_ui Qt6::Test)
  target_compile_definitions(${name} PRIVATE PELMO_PROJECT_VERSION="${PROJECT_VERSION}")
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/photo)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PELMO_SCREENSHOT_DIR=${PROJECT_BINARY_DIR}/screenshots;XDG_STATE_HOME=${PELMO_TEST_STATE_DIR}"
    TIMEOUT 300)
endfunction()

# pelmo_add_cli_test(name source...): a GoogleTest program that runs the built pelmo-batch as a
# separate process, the way a user or a script runs it.
function(pelmo_add_cli_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/engine
                                             ${PROJECT_SOURCE_DIR}/tests/photo)
  target_compile_definitions(${name} PRIVATE PELMO_BATCH_PATH="$<TARGET_FILE:pelmo-batch>"
                                             PELMO_PROJECT_VERSION="${PROJECT_VERSION}")
  if(PELMO_WITH_EXIV2)
    target_compile_definitions(${name} PRIVATE PELMO_WITH_EXIV2=1)
  endif()
  add_dependencies(${name} pelmo-batch)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "XDG_STATE_HOME=${PELMO_TEST_STATE_DIR}")
endfunction()

# pelmo_add_card_test(name source...): a GoogleTest program over the engine and the built
# pelmo-batch on exFAT and FAT card images that it mounts through FUSE; run by a script that
# gives it a folder of its own and unmounts whatever it leaves. Label "cards".
function(pelmo_add_card_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE pelmo_engine GTest::gtest)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/engine
                                             ${PROJECT_SOURCE_DIR}/tests/cli)
  target_compile_definitions(${name} PRIVATE PELMO_BATCH_PATH="$<TARGET_FILE:pelmo-batch>")
  add_dependencies(${name} pelmo-batch)
  add_test(NAME ${name}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_card_test.sh $<TARGET_FILE:${name}>)
  # About 40 s in a plain build and 100-120 s or more with the sanitizers beside the other long
  # tests: the limit guards against a hang only.
  set_tests_properties(${name} PROPERTIES LABELS cards TIMEOUT 600 SKIP_RETURN_CODE 77
                       ENVIRONMENT "XDG_STATE_HOME=${PELMO_TEST_STATE_DIR}")
endfunction()
