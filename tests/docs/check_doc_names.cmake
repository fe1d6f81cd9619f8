# The map names what is in the tree: every code name docs/architecture.md
# and docs/protocol.md put in backticks must exist, so that a renamed file,
# function or field fails here instead of leaving the page behind.
#
# What counts as a code name, decided by the span's head (its text up to
# the first blank, or for a call up to its "(", for a template up to "<"):
#   - a path: a head with a "/" whose first part is a top-level entry of the
#     tree or a folder of src/ (`src/cluster/`, `handler/hub.cpp`), a bare
#     file name with a source extension (`seats.hpp`), or a dotfile
#     (`.clang-tidy`). It must name a file of the tree, or a folder when it
#     ends in "/"; `<folder>` and `*` stand for one path part, `{hpp,cpp}`
#     for each of its names. Other paths (`build/...`, `<data>/...`, routes
#     such as `/ws`, URLs) are not of the tree and not checked.
#   - a qualified name or a member chain (`handler::Match::mu`,
#     `hub.roomMgr->joinRoom`, `slot_.upgrade()`, `.bodyLimit`; not
#     lower-case words joined by dots alone, which are the protocol's key
#     paths such as `choice_data.cards`): each part must occur as a
#     whole word; when the first part is a folder of src/, the rest must
#     occur in that folder's sources. `std::`, `asio::` and `boost::` names
#     are the libraries' and not checked.
#   - a single identifier in this codebase's conventions: camelCase,
#     PascalCase, a private member with its trailing "_", or an UPPER_SNAKE
#     name with an "_" (settings, library constants; one that ends in "_" is
#     a prefix). It must occur as a whole word in src/, tests/, bench/,
#     fuzz/, web/, cmake/, scripts/ or the build files. "..." in a name
#     stands for any identifier characters (`register...Handlers`).
#   - `make <target>`: a target of the Makefile.
# Not code names, never checked: lower-case words and lower_snake names (the
# protocol's message types and JSON keys, SQL columns, test and fuzz target
# names, which lower-case prose cannot be told from), quoted texts, JSON
# snippets, flags, numbers, and any other span with a blank before its
# head ends (commands, signatures, HTTP requests). Fenced blocks are
# diagrams and examples, not names.
#
#   cmake -DSOURCE_DIR=<repository> [-DCASES=<page of cases>] -P check_doc_names.cmake

cmake_minimum_required(VERSION 3.20)

set(docs docs/architecture.md docs/protocol.md)
set(sourceExtensions cpp hpp cmake md mjs js py txt html css json)

# Every file of the tree, relative to it, one per line between newlines:
# build output, the browser tests' installed packages and git's own files
# are not the tree.
file(GLOB topEntries RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*" "${SOURCE_DIR}/.*")
list(FILTER topEntries EXCLUDE REGEX "^(build|\\.git|\\.|\\.\\.)$")
set(tree "")
foreach(entry IN LISTS topEntries)
  if(IS_DIRECTORY "${SOURCE_DIR}/${entry}")
    file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES false "${SOURCE_DIR}/${entry}/*")
    list(APPEND tree ${files})
  else()
    list(APPEND tree "${entry}")
  endif()
endforeach()
set(treeText "\n")
set(corpusFiles "")
foreach(f IN LISTS tree)
  if(f MATCHES "node_modules/")
    continue()
  endif()
  string(APPEND treeText "${f}\n")
  # The names this check is written with would vouch for themselves.
  if(f MATCHES "^tests/docs/")
    continue()
  endif()
  if(f MATCHES "^(src|tests|bench|fuzz|web|cmake)/.*\\.(cpp|hpp|cmake|js|mjs|py|sh|html|css)$"
     OR f MATCHES "^scripts/[^/.]+$|^fuzz/run$|(^|/)CMakeLists\\.txt$|^Makefile$")
    list(APPEND corpusFiles "${f}")
  endif()
endforeach()
file(GLOB srcFolders LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*")
list(FILTER srcFolders EXCLUDE REGEX "\\.")

# The words of the sources: one text for all, one per folder of src/.
# Semicolons and brackets would split or join CMake's lists.
set(corpus "\n")
foreach(f IN LISTS corpusFiles)
  file(READ "${SOURCE_DIR}/${f}" text)
  string(REGEX REPLACE "[][;]" " " text "${text}")
  string(APPEND corpus "${text}\n")
  if(f MATCHES "^src/([a-z_]+)/")
    string(APPEND corpus_${CMAKE_MATCH_1} "\n${text}\n")
  endif()
endforeach()

# `out` is `name` as a regular expression, "..." standing for identifier
# characters.
function(nameRegex out name)
  string(REGEX REPLACE "([][.*+?^$()|\\\\])" "\\\\\\1" escaped "${name}")
  string(REPLACE "\\.\\.\\." "[A-Za-z0-9_]*" escaped "${escaped}")
  set(${out} "${escaped}" PARENT_SCOPE)
endfunction()

# `out` is empty when `word` occurs as a whole word in the text `where`
# names, else the reason it fails.
function(requireWord out word where)
  nameRegex(re "${word}")
  if(word MATCHES "^[A-Z0-9_]+_$")
    set(after "")
  else()
    set(after "([^A-Za-z0-9_]|$)")
  endif()
  if("${${where}}" MATCHES "[^A-Za-z0-9_]${re}${after}")
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "no `${word}` in ${where}" PARENT_SCOPE)
  endif()
endfunction()

# `out` is empty when the path `path` names a file or folder of the tree.
function(requirePath out path)
  # {a,b} names both.
  if(path MATCHES "^(.*)\\{([^}]*)\\}(.*)$")
    set(before "${CMAKE_MATCH_1}")
    set(after "${CMAKE_MATCH_3}")
    string(REPLACE "," ";" choices "${CMAKE_MATCH_2}")
    foreach(choice IN LISTS choices)
      requirePath(reason "${before}${choice}${after}")
      if(reason)
        set(${out} "${reason}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "([][.+?^$()|\\\\])" "\\\\\\1" re "${path}")
  string(REGEX REPLACE "<[^>]*>|\\*" "[^/\n]*" re "${re}")
  if(path MATCHES "/$")
    set(re "${re}[^\n]")
  else()
    set(re "${re}[\n/]")
  endif()
  if(path MATCHES "/")
    # Under the root, or under src/ for a folder of src/.
    set(re "\n(src/)?${re}")
  else()
    set(re "[\n/]${re}")
  endif()
  if(treeText MATCHES "${re}")
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "no file `${path}` in the tree" PARENT_SCOPE)
  endif()
endfunction()

# `out` is empty when the span `span` is no code name or names what exists,
# else the reason it fails.
function(checkSpan out span)
  set(${out} "" PARENT_SCOPE)
  if(span MATCHES "^make ([a-z-]+)$")
    set(target "${CMAKE_MATCH_1}")
    file(READ "${SOURCE_DIR}/Makefile" makefile)
    if(NOT "\n${makefile}" MATCHES "\n${target}:")
      set(${out} "no Makefile target `${target}`" PARENT_SCOPE)
    endif()
    return()
  endif()
  string(REGEX REPLACE " .*" "" head "${span}")
  set(extensions "${sourceExtensions}")
  string(REPLACE ";" "|" extensions "${extensions}")
  # Paths.
  if(head MATCHES "^[A-Za-z0-9_.<>*{},-]*/" OR head MATCHES "^[A-Za-z0-9_<>*-]+\\.(${extensions}|\\{[a-z,]+\\})$"
     OR head MATCHES "^\\.[a-z]+-[a-z-]+$")
    string(REGEX REPLACE "/.*" "" first "${head}")
    if(NOT head MATCHES "/" OR first IN_LIST topEntries OR first IN_LIST srcFolders)
      requirePath(reason "${head}")
      set(${out} "${reason}" PARENT_SCOPE)
    endif()
    return()
  endif()
  # Only a call or a template may have a blank in its span, after its name.
  string(REGEX REPLACE "[(<{].*" "" head "${span}")
  if(NOT head MATCHES "^(\\.\\.\\.|\\.)?[A-Za-z_][A-Za-z0-9_.]*((::|->|\\.)[A-Za-z_][A-Za-z0-9_.]*)*$")
    return()
  endif()
  string(REGEX REPLACE "^\\.([A-Za-z])" "\\1" head "${head}")
  string(REGEX REPLACE "::|->" "." chain "${head}")
  string(REGEX REPLACE "([A-Za-z0-9_])\\.([A-Za-z_])" "\\1;\\2" parts "${chain}")
  list(LENGTH parts count)
  list(GET parts 0 first)
  if(count EQUAL 1)
    # A leading "..." says nothing of the convention.
    string(REGEX REPLACE "^\\.\\.\\." "" word "${head}")
    if(NOT (word MATCHES "^[a-z][a-z0-9.]*[A-Z][A-Za-z0-9.]*_?$"                   # camelCase
            OR word MATCHES "^[A-Z][A-Za-z0-9.]*[a-z][A-Za-z0-9.]*$"               # PascalCase
            OR word MATCHES "^[a-z][A-Za-z0-9]*_$"                                 # member_
            OR word MATCHES "^[A-Z][A-Z0-9]*_[A-Z0-9_]*$"))                        # UPPER_SNAKE
      return()
    endif()
    requireWord(reason "${head}" corpus)
    set(${out} "${reason}" PARENT_SCOPE)
    return()
  endif()
  if(first MATCHES "^(std|asio|boost)$")
    return()
  endif()
  # Lower-case words joined by dots are the protocol's key paths.
  if(head MATCHES "^[a-z0-9_.]+$" AND NOT head MATCHES "_\\.")
    return()
  endif()
  set(where corpus)
  if(first IN_LIST srcFolders AND span MATCHES "^${first}::")
    set(where corpus_${first})
    list(REMOVE_AT parts 0)
  endif()
  foreach(part IN LISTS parts)
    requireWord(reason "${part}" ${where})
    if(reason)
      set(${out} "${reason}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# The spans of `text` outside fenced blocks, each with its blanks and line
# breaks made one blank, in `out`.
function(codeSpans out text)
  string(REGEX REPLACE "[][;]" " " text "${text}")
  set(prose "")
  set(fenced FALSE)
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *```")
      if(fenced)
        set(fenced FALSE)
      else()
        set(fenced TRUE)
      endif()
    elseif(NOT fenced)
      string(APPEND prose "${line}\n")
    endif()
  endforeach()
  string(REGEX MATCHALL "`[^`]+`" raws "${prose}")
  set(spans "")
  foreach(raw IN LISTS raws)
    string(REGEX REPLACE "^`|`$" "" span "${raw}")
    string(REGEX REPLACE "[ \n]+" " " span "${span}")
    string(STRIP "${span}" span)
    list(APPEND spans "${span}")
  endforeach()
  list(REMOVE_DUPLICATES spans)
  set(${out} "${spans}" PARENT_SCOPE)
endfunction()

# With CASES, the rules themselves are checked against a page of cases
# (tests/docs/doc_names_cases.md): every span of its "## Present" part must
# pass, every one of "## Absent" must be reported, and every one of
# "## Not code names", none of which exists, must pass.
if(CASES)
  file(READ "${SOURCE_DIR}/${CASES}" text)
  set(failures "")
  foreach(part Present Absent "Not code names")
    string(REGEX MATCH "\n## ${part}\n[^#]*" section "\n${text}")
    codeSpans(spans "${section}")
    if(NOT spans)
      list(APPEND failures "no spans under \"## ${part}\"")
    endif()
    foreach(span IN LISTS spans)
      checkSpan(reason "${span}")
      if(part STREQUAL "Absent" AND NOT reason)
        list(APPEND failures "`${span}` passes, but is not in the tree")
      elseif(NOT part STREQUAL "Absent" AND reason)
        list(APPEND failures "`${span}` (${part}): ${reason}")
      endif()
    endforeach()
  endforeach()
  if(failures)
    string(REPLACE ";" "\n" shown "${failures}")
    message(FATAL_ERROR "the rules for code names misjudge:\n${shown}")
  endif()
  message(STATUS "the rules for code names judge every case of ${CASES}")
  return()
endif()

set(failures "")
set(checked 0)
foreach(doc IN LISTS docs)
  file(READ "${SOURCE_DIR}/${doc}" text)
  codeSpans(spans "${text}")
  foreach(span IN LISTS spans)
    checkSpan(reason "${span}")
    math(EXPR checked "${checked} + 1")
    if(reason)
      list(APPEND failures "${doc}: `${span}`: ${reason}")
    endif()
  endforeach()
endforeach()

if(failures)
  string(REPLACE ";" "\n" shown "${failures}")
  message(FATAL_ERROR "names the documents give that the tree does not have:\n${shown}")
endif()
message(STATUS "every code name of ${checked} spans in the documents is in the tree")
