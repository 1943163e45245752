# What the build needs from the system, each with the Debian package that
# brings it, so that a missing one is named as the thing to install.
# scripts/deps.sh checks the same list before CMake runs (and installs what
# it can).
set(KAVLO_DEPS_HINT "scripts/deps.sh installs what the build needs, or prints the apt-get line to run")

# kavlo_require_pkg(<prefix> <module> <debian-package>): the pkg-config module
# as the imported target PkgConfig::<prefix>, or a stop naming the package.
macro(kavlo_require_pkg prefix module package)
  find_package(PkgConfig QUIET)
  if(NOT PKG_CONFIG_FOUND)
    message(FATAL_ERROR "pkg-config not found: install the Debian package pkg-config (${KAVLO_DEPS_HINT}).")
  endif()
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${module})
  if(NOT ${prefix}_FOUND)
    message(FATAL_ERROR "The package '${module}' was not found by pkg-config: install the Debian package "
                        "${package} (${KAVLO_DEPS_HINT}).")
  endif()
endmacro()

# kavlo_require_header(<header> <debian-package>): a stop naming the package
# when the C++ compiler does not find the header.
function(kavlo_require_header header package)
  string(MAKE_C_IDENTIFIER "KAVLO_HAVE_${header}" var)
  include(CheckIncludeFileCXX)
  check_include_file_cxx(${header} ${var})
  if(NOT ${var})
    message(FATAL_ERROR "The header <${header}> was not found: install the Debian package ${package} "
                        "(${KAVLO_DEPS_HINT}).")
  endif()
endfunction()

# The tests, the benchmarks and the testing library need GoogleTest and
# GoogleMock. KAVLO_TESTS: ON needs them, OFF leaves all of it out (the
# programs and the demo need none of it), AUTO builds them when found.
set(KAVLO_TESTS AUTO CACHE STRING "Build the tests and the benchmarks: ON, OFF or AUTO (when GoogleTest is found)")
set_property(CACHE KAVLO_TESTS PROPERTY STRINGS ON OFF AUTO)
function(kavlo_find_test_libraries)
  set(KAVLO_BUILD_TESTS OFF PARENT_SCOPE)
  if(KAVLO_TESTS STREQUAL "OFF" OR KAVLO_TESTS STREQUAL "NO" OR KAVLO_TESTS STREQUAL "FALSE" OR KAVLO_TESTS STREQUAL "0")
    message(STATUS "Tests and benchmarks left out (KAVLO_TESTS=${KAVLO_TESTS})")
    return()
  endif()
  find_package(GTest QUIET)
  set(missing "")
  if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gtest_main)
    list(APPEND missing libgtest-dev)
  endif()
  if(NOT TARGET GTest::gmock)
    list(APPEND missing libgmock-dev)
  endif()
  if(missing)
    list(JOIN missing " " names)
    if(KAVLO_TESTS STREQUAL "AUTO")
      message(STATUS "GoogleTest/GoogleMock not found: tests and benchmarks left out (to build them, install "
                     "the Debian packages ${names})")
      return()
    endif()
    message(FATAL_ERROR "GoogleTest/GoogleMock not found, which the tests need: install the Debian packages "
                        "${names} (${KAVLO_DEPS_HINT}), or configure with -DKAVLO_TESTS=OFF.")
  endif()
  set(KAVLO_BUILD_TESTS ON PARENT_SCOPE)
endfunction()
