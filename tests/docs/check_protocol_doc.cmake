# docs/protocol.md and the server cannot drift apart: every message type the
# hub takes (its add...Handler calls) is a "### `type`" heading of the document's
# client-to-server part, every type the server sends is one of its
# server-to-client part, every kind of prompt the engine can ask is a
# "#### `kind`" heading, and the document has no heading of either kind for
# anything else. The message counters' table of types holds exactly the
# types taken and sent.
#
#   cmake -DSOURCE_DIR=<repository> -P check_protocol_doc.cmake

set(doc "${SOURCE_DIR}/docs/protocol.md")
if(NOT EXISTS "${doc}")
  message(FATAL_ERROR "no ${doc}")
endif()

# The first capture group of every match of `regex` in `text`, sorted and
# without repeats.
function(captures out regex text)
  string(REGEX MATCHALL "${regex}" matches "${text}")
  set(found "")
  foreach(m IN LISTS matches)
    string(REGEX REPLACE "${regex}" "\\1" name "${m}")
    list(APPEND found "${name}")
  endforeach()
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(GLOB sources "${SOURCE_DIR}/src/handler/*.cpp" "${SOURCE_DIR}/src/handler/*.hpp"
     "${SOURCE_DIR}/src/game/*.cpp" "${SOURCE_DIR}/src/game/*.hpp")
set(code "")
foreach(f IN LISTS sources)
  file(READ "${f}" text)
  string(APPEND code "${text}\n")
endforeach()

captures(taken "add[A-Za-z]*Handler\\(\"([a-z_]+)\"" "${code}")
# Sent: through the sending calls, whose type is the first string argument,
# and through messages written key by key.
string(REGEX MATCHALL "(sendTo|sendToChannel|broadcastToRoom|buildMessage)\\([^\"();]*\"[a-z_]+\"" calls "${code}")
set(sent "")
foreach(c IN LISTS calls)
  string(REGEX REPLACE ".*\"([a-z_]+)\"$" "\\1" name "${c}")
  list(APPEND sent "${name}")
endforeach()
captures(sentByWriter "key\\(\"type\"\\)[ \n]*\\.string\\(\"([a-z_]+)\"\\)" "${code}")
list(APPEND sent ${sentByWriter})
list(REMOVE_DUPLICATES sent)
list(SORT sent)
file(READ "${SOURCE_DIR}/src/game/effects.hpp" effects)
captures(kinds "std::string_view k[A-Za-z]+ = \"([a-z_]+)\"" "${effects}")

file(READ "${doc}" text)
string(FIND "${text}" "\n## Client to server" clientAt)
string(FIND "${text}" "\n## Server to client" serverAt)
if(clientAt EQUAL -1 OR serverAt EQUAL -1 OR serverAt LESS clientAt)
  message(FATAL_ERROR "docs/protocol.md needs a \"## Client to server\" part before a \"## Server to client\" part")
endif()
math(EXPR clientLength "${serverAt} - ${clientAt}")
string(SUBSTRING "${text}" ${clientAt} ${clientLength} clientPart)
string(SUBSTRING "${text}" ${serverAt} -1 serverPart)
# The server part runs to the next part of the same level.
string(SUBSTRING "${serverPart}" 1 -1 rest)
string(FIND "${rest}" "\n## " nextAt)
if(NOT nextAt EQUAL -1)
  string(SUBSTRING "${rest}" 0 ${nextAt} serverPart)
endif()
captures(docTaken "\n### `([a-z_]+)`" "${clientPart}")
captures(docSent "\n### `([a-z_]+)`" "${serverPart}")
captures(docKinds "\n#### `([a-z_]+)`" "${text}")

set(failures "")
# Adds a failure for what the server has and `where` lacks, and one for
# what `where` has and the server does not.
function(compare what code listed where)
  set(missing ${code})
  if(listed)
    list(REMOVE_ITEM missing ${listed})
  endif()
  set(extra ${listed})
  if(code)
    list(REMOVE_ITEM extra ${code})
  endif()
  if(missing)
    list(APPEND failures "${what} not in ${where}: ${missing}")
  endif()
  if(extra)
    list(APPEND failures "${what} in ${where} but not in the server: ${extra}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

compare("message types the hub takes" "${taken}" "${docTaken}" "the document")
compare("message types the server sends" "${sent}" "${docSent}" "the document")
compare("prompt kinds" "${kinds}" "${docKinds}" "the document")

# The message counters label messages by type from a table of their own,
# which must hold every type either side sends and nothing else: a type
# missing there would be counted as "other".
file(READ "${SOURCE_DIR}/src/metrics/message_types.cpp" typeFile)
string(REGEX MATCH "kTypes = {[^}]*}" typeTable "${typeFile}")
captures(counted "\"([a-z_]+)\"" "${typeTable}")
set(allTypes ${taken} ${sent})
list(REMOVE_DUPLICATES allTypes)
compare("message types" "${allTypes}" "${counted}" "the table of src/metrics/message_types.cpp")
list(LENGTH taken takenCount)
list(LENGTH sent sentCount)
list(LENGTH kinds kindCount)
if(failures)
  string(REPLACE ";" "\n" shown "${failures}")
  message(FATAL_ERROR "out of date:\n${shown}")
endif()
message(STATUS "docs/protocol.md names all ${takenCount} types taken, ${sentCount} sent and ${kindCount} prompt kinds")
