# libFuzzer targets: the matrix-file reader, the models' matrix-file readers and the string
# scanners; the writer and the models' append read back, trajectory files, text matrix
# files built from parts, the cached line reader with files rewritten under it, and the
# String() conversions against the C library. Seed inputs are written at build time (MAT
# version 4 seeds by scipy). This list is the only one: the CI command reads it from the
# build (fuzz_targets.txt beside the executables), so a new fuzzer is one entry here.
# Included from tests/CMakeLists.txt; the targets and their seeds are built in tests/fuzz/
# of the build folder.
set(OSC_FUZZ_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(OSC_FUZZ_BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
set(OSC_FUZZ_TARGETS fuzz_matrix_reader fuzz_matrix_access fuzz_string_scanners
  fuzz_writer_roundtrip fuzz_trajectory fuzz_text_files fuzz_line_cache fuzz_string_conversions)
foreach(target ${OSC_FUZZ_TARGETS})
  add_executable(${target} ${OSC_FUZZ_SOURCE_DIR}/${target}.cpp)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OSC_FUZZ_BINARY_DIR})
  target_include_directories(${target} PRIVATE ${OSC_FUZZ_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/tests/runtime ${PROJECT_SOURCE_DIR}/tests/host)
  target_link_libraries(${target} PRIVATE osc_external)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endforeach()
string(REPLACE ";" "\n" OSC_FUZZ_TARGET_LINES "${OSC_FUZZ_TARGETS}")
file(WRITE ${OSC_FUZZ_BINARY_DIR}/fuzz_targets.txt "${OSC_FUZZ_TARGET_LINES}\n")

set(OSC_FUZZ_SEEDS ${OSC_FUZZ_BINARY_DIR}/seeds)
add_custom_command(OUTPUT ${OSC_FUZZ_SEEDS}/written
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${OSC_FUZZ_SEEDS}
  COMMAND /usr/bin/python3 ${OSC_FUZZ_SOURCE_DIR}/make_seeds.py ${OSC_FUZZ_SEEDS}
    ${OSC_FUZZ_TARGETS}
  COMMAND ${CMAKE_COMMAND} -E touch ${OSC_FUZZ_SEEDS}/written
  DEPENDS ${OSC_FUZZ_SOURCE_DIR}/make_seeds.py ${OSC_FUZZ_SOURCE_DIR}/fuzz_targets.cmake
  COMMENT "Writing the fuzz seeds")
add_custom_target(fuzz_targets ALL DEPENDS ${OSC_FUZZ_TARGETS} ${OSC_FUZZ_SEEDS}/written)
