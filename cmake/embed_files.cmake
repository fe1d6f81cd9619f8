# Writes a C++ source that holds every file under ROOT as bytes, for
# src/play/assets.hpp: run at build time (cmake -P), so the executable
# carries its browser client and needs no files beside it.
#
#   cmake -DROOT=<dir> -DOUTPUT=<file.cpp> -P embed_files.cmake
#
# Every byte is written as a \x escape inside a string literal: no file
# content can end the literal early, and binary files embed as well as text.

if(NOT ROOT OR NOT OUTPUT)
  message(FATAL_ERROR "embed_files.cmake needs ROOT and OUTPUT")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}" "${ROOT}/*")
# Sorted by byte, as findAsset's binary search expects.
list(SORT files COMPARE STRING)

set(body "")
set(table "")
set(index 0)
foreach(rel IN LISTS files)
  file(READ "${ROOT}/${rel}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  # 40 bytes (80 hex digits) to a line of adjacent literals.
  set(escaped "")
  set(at 0)
  while(at LESS hexLength)
    string(SUBSTRING "${hex}" ${at} 80 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
    string(APPEND escaped "\n    \"${chunk}\"")
    math(EXPR at "${at} + 80")
  endwhile()
  if(size EQUAL 0)
    set(escaped " \"\"")
  endif()
  string(APPEND body "// ${rel}\nconst char kFile${index}[] =${escaped};\n")
  string(APPEND table "    {\"${rel}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  message(FATAL_ERROR "embed_files.cmake: no files under ${ROOT}")
endif()

set(source "// Generated at build time from ${ROOT} by cmake/embed_files.cmake.
#include \"play/assets.hpp\"

namespace quorlane::play {

namespace {

${body}
const Asset kAssets[] = {
${table}};

}  // namespace

std::span<const Asset> embeddedAssets() { return kAssets; }

}  // namespace quorlane::play
")

# Rewritten only when it changes, so an unchanged client recompiles nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
