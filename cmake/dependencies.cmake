# Every third-party library the service and its tests link, as one set of targets whatever
# the platform: Boost::headers, Boost::json, OpenSSL::SSL, OpenSSL::Crypto, ODBC::ODBC,
# CURL::libcurl, ZLIB::ZLIB, Iconv::Iconv, GTest::gtest, GTest::gtest_main.
find_package(Threads REQUIRED)

if(NOT WIN32)
  find_package(Boost 1.81 REQUIRED COMPONENTS json)
  find_package(OpenSSL 3 REQUIRED)
  find_package(ODBC REQUIRED)
  find_package(Iconv REQUIRED)
  find_package(CURL REQUIRED)
  find_package(ZLIB REQUIRED)
  if(VELTRA_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
  return()
endif()

# Windows (cross-built with mingw-w64): Boost's headers are the build machine's own, the
# libraries are static builds of scripts/build-windows-deps, everything links statically so
# the executables import only system DLLs.
set(VELTRA_WINDOWS_DEPS "" CACHE PATH "install folders of OpenSSL and curl built for Windows")
find_path(VELTRA_OPENSSL_ROOT include/openssl/ssl.h PATHS ${VELTRA_WINDOWS_DEPS}
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(VELTRA_CURL_ROOT include/curl/curl.h PATHS ${VELTRA_WINDOWS_DEPS}
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)

# Boost's headers without the rest of the build machine's /usr/include.
set(boost_include ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${boost_include})
file(CREATE_LINK /usr/include/boost ${boost_include}/boost SYMBOLIC)

# Tests are listed by running them under wine when CTest starts, not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN)
add_link_options(-static)
set(CMAKE_LINK_SEARCH_END_STATIC ON)

add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
target_include_directories(Boost::headers SYSTEM INTERFACE ${boost_include})
target_compile_definitions(Boost::headers INTERFACE BOOST_ALL_NO_LIB)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
# Boost.JSON (and the memory resources of Boost.Container it stands on) from their sources.
add_library(veltra_boost_json STATIC ${PROJECT_SOURCE_DIR}/cmake/boost_json.cpp)
target_link_libraries(veltra_boost_json PUBLIC Boost::headers)
target_compile_definitions(veltra_boost_json PUBLIC BOOST_JSON_NO_LIB BOOST_CONTAINER_NO_LIB)
add_library(Boost::json ALIAS veltra_boost_json)

add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${VELTRA_OPENSSL_ROOT}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${VELTRA_OPENSSL_ROOT}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;advapi32;user32")
add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${VELTRA_OPENSSL_ROOT}/lib/libssl.a
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${VELTRA_CURL_ROOT}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${VELTRA_CURL_ROOT}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;ws2_32;crypt32;bcrypt;advapi32")

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

add_library(ODBC::ODBC INTERFACE IMPORTED GLOBAL)
target_link_libraries(ODBC::ODBC INTERFACE odbc32)
# Code pages convert through Win32 there.
add_library(Iconv::Iconv INTERFACE IMPORTED GLOBAL)

if(VELTRA_BUILD_TESTS)
  # GoogleTest from the sources Debian ships, built with the project.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # (it names its targets GTest::gtest and GTest::gtest_main itself).
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
