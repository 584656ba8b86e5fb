include(${CMAKE_CURRENT_LIST_DIR}/../header_only.cmake)
set(tomlplusplus_FOUND TRUE)
