# Shared build helpers.

# Adds every immediate subfolder of DIR that has a CMakeLists.txt.
function(quor_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# quor_library(NAME [DEPS lib...]): a static library from every .cpp of the current folder
# (subfolders included), with the project root on the include path.
function(quor_library name)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  if(QUOR_LINKER_ORDERS_SECTIONS)
    # A section per function, for the linker to lay them out (CodeLayout.cmake).
    target_compile_options(${name} PRIVATE -ffunction-sections)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${Q_DEPS})
endfunction()

# quor_test(NAME LABELS l... SOURCES f... [DEPS lib...] [ENV VAR=value...]):
# one GoogleTest program, registered test by test with CTest under the given labels.
function(quor_test name)
  cmake_parse_arguments(Q "" "TIMEOUT" "LABELS;SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${Q_DEPS} quor_testmain)
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  # Labels and environment are lists, which the discovery's own PROPERTIES cut to their first
  # item: set them on the discovered tests from a script that runs after the discovery's.
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${props}
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${Q_LABELS}\" TIMEOUT ${Q_TIMEOUT}")
  if(Q_ENV)
    file(APPEND ${props} " ENVIRONMENT \"${Q_ENV}\"")
  endif()
  file(APPEND ${props} ")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()
