# Writes a C++ source that holds every file under ROOT as bytes, for
# src/play/assets.hpp: run at build time (cmake -P), so the executable
# carries its browser client and needs no files beside it.
#
#   cmake -DROOT=<dir> -DOUTPUT=<file.cpp> -DGZIP=<gzip> -DBROTLI=<brotli> -P embed_files.cmake
#
# Every byte is written as a \x escape inside a string literal: no file
# content can end the literal early, and binary files embed as well as text.
#
# Each file also gets its gzip and brotli forms, made here once at their
# strongest instead of on every request, and an entity tag for each form
# taken from that form's own bytes. gzip runs with -n (no name, no time
# stamp in the header), so the same file compresses to the same bytes and
# keeps its tags from one build to the next: a browser revalidates after an
# upgrade and downloads only what changed.

if(NOT ROOT OR NOT OUTPUT OR NOT GZIP OR NOT BROTLI)
  message(FATAL_ERROR "embed_files.cmake needs ROOT, OUTPUT, GZIP and BROTLI")
endif()
get_filename_component(outputDir "${OUTPUT}" DIRECTORY)
set(compressedDir "${outputDir}/play_compressed")
file(REMOVE_RECURSE "${compressedDir}")
file(MAKE_DIRECTORY "${compressedDir}")

# Writes the literal pieces for the bytes of `file` to `outVar` and their
# count to `sizeVar`.
function(escape_file file outVar sizeVar)
  file(READ "${file}" hex HEX)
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
  set(${outVar} "${escaped}" PARENT_SCOPE)
  set(${sizeVar} ${size} PARENT_SCOPE)
endfunction()

# A strong entity tag, quotes included, as C++ literal text: 128 bits of
# the SHA-256 of the bytes.
function(entity_tag file outVar)
  file(SHA256 "${file}" digest)
  string(SUBSTRING "${digest}" 0 32 digest)
  set(${outVar} "\"\\\"${digest}\\\"\"" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}" "${ROOT}/*")
# Sorted by byte, as findAsset's binary search expects.
list(SORT files COMPARE STRING)

set(body "")
set(table "")
set(index 0)
foreach(rel IN LISTS files)
  escape_file("${ROOT}/${rel}" escaped size)
  entity_tag("${ROOT}/${rel}" tag)
  string(APPEND body "// ${rel}\nconst char kFile${index}[] =${escaped};\n")

  # A compressed form is kept only when it is smaller: a tiny file or an
  # already compressed picture would only grow.
  set(forms "")
  foreach(coding IN ITEMS gzip brotli)
    set(packed "${compressedDir}/${index}.${coding}")
    if(coding STREQUAL "gzip")
      set(command "${GZIP}" -9 -n -c "${ROOT}/${rel}")
      set(constant kGzip${index})
    else()
      set(command "${BROTLI}" -q 11 -c "${ROOT}/${rel}")
      set(constant kBrotli${index})
    endif()
    execute_process(COMMAND ${command} OUTPUT_FILE "${packed}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "embed_files.cmake: ${coding} failed on ${rel}")
    endif()
    file(SIZE "${packed}" packedSize)
    if(packedSize LESS size)
      escape_file("${packed}" packedEscaped packedSize)
      entity_tag("${packed}" packedTag)
      string(APPEND body "const char ${constant}[] =${packedEscaped};\n")
      string(APPEND forms ", {std::string_view(${constant}, ${packedSize}), ${packedTag}}")
    else()
      string(APPEND forms ", {}")
    endif()
  endforeach()

  string(APPEND table "    {\"${rel}\", std::string_view(kFile${index}, ${size}), ${tag}${forms}},\n")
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
file(REMOVE_RECURSE "${compressedDir}")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
