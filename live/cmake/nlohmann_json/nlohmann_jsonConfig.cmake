include(${CMAKE_CURRENT_LIST_DIR}/../header_only.cmake)
set(nlohmann_json_FOUND TRUE)
