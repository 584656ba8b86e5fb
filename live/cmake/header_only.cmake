# The header-only libraries of the 32-bit build, from the build machine. Their
# package configs are made for the machine's own 64-bit build (toml++'s links
# its 64-bit shared library), and /usr/include as a whole would put the
# machine's C library before the cross compiler's: a folder that holds only
# these headers stands in for it, and toml++ is taken header-only.
set(_cdrw_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_cdrw_headers})
foreach(_dir toml++ nlohmann)
  if(NOT EXISTS ${_cdrw_headers}/${_dir})
    file(CREATE_LINK /usr/include/${_dir} ${_cdrw_headers}/${_dir} SYMBOLIC)
  endif()
endforeach()
foreach(_target tomlplusplus::tomlplusplus nlohmann_json::nlohmann_json)
  if(NOT TARGET ${_target})
    add_library(${_target} INTERFACE IMPORTED)
    set_target_properties(${_target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_cdrw_headers})
  endif()
endforeach()
