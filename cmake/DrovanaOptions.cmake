# One interface target carries the language standard, warnings and Qt defines for every target.
add_library(drovana_options INTERFACE)
target_compile_features(drovana_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(drovana_options INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(drovana_options INTERFACE
  QT_NO_FOREACH
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_USE_QSTRINGBUILDER
  QT_DISABLE_DEPRECATED_BEFORE=0x060400)

if(DROVANA_SANITIZE)
  target_compile_options(drovana_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(drovana_options INTERFACE -fsanitize=address,undefined)
endif()

# Fuzz targets need clang's libFuzzer; the targets themselves are declared next to the tests.
# Every library they link is instrumented, so coverage guides the fuzzer through it.
if(DROVANA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "DROVANA_FUZZ needs clang as the C++ compiler")
  endif()
  target_compile_options(drovana_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(drovana_options INTERFACE -fsanitize=address,undefined)
endif()
