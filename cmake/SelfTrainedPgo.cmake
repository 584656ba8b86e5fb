# Profile-guided optimisation that trains itself: the build first makes an
# instrumented copy of the updater in pgo-train/, runs it on the built-in demo
# PC through an upgrade of both its CD-RW drives (one per write method), and
# compiles the updater with that profile. No step of the user's is needed;
# a change to any source or header trains again. The instrumented build runs as many
# jobs as CMAKE_BUILD_PARALLEL_LEVEL says (cmake --build's own default otherwise).
#
#   cdrw_pgo_flags()     before the targets: the compile options that use the profile
#   cdrw_pgo_profile(TARGETS... SOURCES... HEADERS...)  after them: train first,
#                        rebuild on a new profile

set(CDRW_PGO_DIR ${CMAKE_BINARY_DIR}/pgo-profile)
set(CDRW_PGO_TRAIN_DIR ${CMAKE_BINARY_DIR}/pgo-train)
set(CDRW_PGO_STAMP ${CDRW_PGO_DIR}/trained.stamp)

macro(cdrw_pgo_flags)
  # Both trees keep the profile under the object's path inside the tree, so
  # the instrumented tree's profile fits this one. Files the training does
  # not run (tools, tests, benchmarks) have no profile, which is expected.
  # A source edited after the training (during a build, say) only makes its
  # profile stale: GCC then drops it with a warning, never fails the build.
  add_compile_options(-fprofile-use=${CDRW_PGO_DIR} -fprofile-prefix-path=${CMAKE_BINARY_DIR}
    -fprofile-partial-training -Wno-missing-profile -Wno-error=coverage-mismatch)
endmacro()

function(cdrw_pgo_profile)
  cmake_parse_arguments(PGO "" "" "TARGETS;SOURCES;HEADERS" ${ARGN})
  set(instrument "-fprofile-generate=${CDRW_PGO_DIR} -fprofile-prefix-path=${CDRW_PGO_TRAIN_DIR} -fprofile-update=single")
  add_custom_command(OUTPUT ${CDRW_PGO_STAMP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CDRW_PGO_DIR}
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CDRW_PGO_TRAIN_DIR} -G ${CMAKE_GENERATOR}
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DCMAKE_CXX_FLAGS=${instrument} -DCDRW_PGO=OFF -DCDRW_LTO=OFF -DCDRW_TESTS=OFF -DCDRW_BENCHMARKS=OFF
      -DCDRW_FIRMWARE=${CDRW_FIRMWARE} -DCDRW_REVISION_PREFIX=${CDRW_REVISION_PREFIX}
    COMMAND ${CMAKE_COMMAND} --build ${CDRW_PGO_TRAIN_DIR} --target cdrwupd
    COMMAND sh -c "'${CDRW_PGO_TRAIN_DIR}/cdrwupd' --keys '1\\r3\\r' > '${CDRW_PGO_TRAIN_DIR}/training.log'"
    COMMAND ${CMAKE_COMMAND} -E touch ${CDRW_PGO_STAMP}
    DEPENDS ${PGO_SOURCES} ${PGO_HEADERS} ${CMAKE_SOURCE_DIR}/CMakeLists.txt
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Training the profile: an instrumented updater upgrades the demo PC's drives"
    VERBATIM)
  add_custom_target(cdrw_pgo_profile DEPENDS ${CDRW_PGO_STAMP})
  foreach(target ${PGO_TARGETS})
    add_dependencies(${target} cdrw_pgo_profile)
  endforeach()
  set_source_files_properties(${PGO_SOURCES} PROPERTIES OBJECT_DEPENDS ${CDRW_PGO_STAMP})
endfunction()
