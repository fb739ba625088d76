# Warnings, sanitizer and distribution flags live on interface targets so each
# target opts in once.
add_library(qv_warnings INTERFACE)
target_compile_options(qv_warnings INTERFACE -Wall -Wextra)

add_library(qv_sanitize INTERFACE)
if(QUENVALE_SANITIZE)
  target_compile_options(qv_sanitize INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(qv_sanitize INTERFACE -fsanitize=address,undefined)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/DebianBuildFlags.cmake)

add_library(qv_options INTERFACE)
target_link_libraries(qv_options INTERFACE qv_warnings qv_sanitize qv_distribution_flags)
