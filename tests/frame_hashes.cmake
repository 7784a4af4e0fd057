# Renders the demo keys listed in HASHES through SNAPSHOT (--hash) and compares
# each frame's hash with the stored one. A build whose arithmetic differs from
# the reference (fused multiply-add, x87 precision, another sine) moves pixels
# and fails here.
#   cmake -DSNAPSHOT=<snapshot> -DDATA=<data dir> -DHASHES=<file> [-DUPDATE=1] -P frame_hashes.cmake
# With UPDATE=1 the file is rewritten from this build's frames (same keys).
# With THREADS=N snapshot draws with N threads (--threads N).
# With VIA_MANIFEST=1 each program is played from the manifest the scene
# generator wrote for it (<data dir>/PROGRAM.scene) instead of its compiled table.
# With OPTIONS="--opt;value;..." snapshot takes those options too (the
# picture options of tests/picture_hashes.txt).
#
# HASHES: lines "PROGRAM LIGHT_MS KEY HASH"; '#' starts a comment line.

cmake_minimum_required(VERSION 3.16)

foreach(var SNAPSHOT DATA HASHES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "frame_hashes.cmake: -D${var}=... is missing")
  endif()
endforeach()

file(STRINGS "${HASHES}" lines)
set(runs "")
set(header "")
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    string(APPEND header "${line}\n")
    continue()
  endif()
  if(NOT line MATCHES "^([a-z_]+) ([0-9]+) ([0-9]+) ([0-9a-f]+)$")
    message(FATAL_ERROR "${HASHES}: line not understood: '${line}'")
  endif()
  set(run "${CMAKE_MATCH_1}@${CMAKE_MATCH_2}")
  if(NOT run IN_LIST runs)
    list(APPEND runs "${run}")
    set(last_${run} 0)
  endif()
  list(APPEND keys_${run} ${CMAKE_MATCH_3})
  set(expected_${run}_${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
  if(CMAKE_MATCH_3 GREATER last_${run})
    set(last_${run} ${CMAKE_MATCH_3})
  endif()
endforeach()
if(NOT runs)
  message(FATAL_ERROR "${HASHES}: no hashes")
endif()

set(thread_args "")
if(DEFINED THREADS)
  set(thread_args --threads ${THREADS})
endif()
if(DEFINED OPTIONS)
  list(APPEND thread_args ${OPTIONS})
endif()

set(checked 0)
set(failed 0)
set(updated "${header}")
foreach(run IN LISTS runs)
  string(REPLACE "@" ";" parts "${run}")
  list(GET parts 0 program)
  list(GET parts 1 light)
  # Keys 0..last in order: a program that keeps its frame shows earlier keys.
  if(VIA_MANIFEST)
    set(scene_args "${DATA}/${program}.scene")
  else()
    set(scene_args ${program} --data "${DATA}")
  endif()
  execute_process(
    COMMAND ${EMULATOR} "${SNAPSHOT}" ${scene_args} --range 0 ${last_${run}} --light-ms ${light} --hash ${thread_args}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "snapshot ${program} --light-ms ${light} failed (${rc}): ${err}")
  endif()
  foreach(key IN LISTS keys_${run})
    if(NOT out MATCHES "(^|\n)key ${key} fnv1a64 ([0-9a-f]+)\n")
      message(FATAL_ERROR "snapshot ${program}: no hash printed for key ${key}")
    endif()
    set(actual ${CMAKE_MATCH_2})
    math(EXPR checked "${checked} + 1")
    string(APPEND updated "${program} ${light} ${key} ${actual}\n")
    if(NOT actual STREQUAL expected_${run}_${key})
      math(EXPR failed "${failed} + 1")
      message("MISMATCH ${program} light-ms ${light} key ${key}: ${actual}, stored ${expected_${run}_${key}}")
    endif()
  endforeach()
endforeach()

if(UPDATE)
  file(WRITE "${HASHES}" "${updated}")
  message("${HASHES}: ${checked} hashes written (${failed} changed)")
elseif(failed GREATER 0)
  message(FATAL_ERROR "${failed} of ${checked} frames differ from ${HASHES}")
else()
  message("${checked} frames match ${HASHES}")
endif()
