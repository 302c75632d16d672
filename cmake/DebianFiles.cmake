# The two files a Debian package must carry in share/doc/<package> that the project keeps in its own
# form: the changelog in Debian's format, made from doc/CHANGELOG, and the copyright file in Debian's
# machine-readable format, made from LICENSE. Both are made when CMake configures.
#
# doc/CHANGELOG: a title, then per release a heading "VERSION (YYYY-MM-DD)" underlined with dashes,
# and its changes: paragraphs and "- " items whose lines go on indented by two spaces. Each release
# becomes one Debian entry: "package (VERSION) unstable; urgency=medium", every paragraph or item
# an "  * " item, and a trailer with the maintainer and the date (noon UTC).
#
# The text is walked line by line with string(FIND), not as a CMake list: a list would split at
# the semicolons of the text and stop splitting inside its square brackets.

# The English weekday abbreviation of a date (Sakamoto's method).
function(mirelund_weekday year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR weekday "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${weekday} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

function(mirelund_debian_changelog source target package maintainer)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} rest)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(result "")
  set(trailer "")   # the open entry's trailer, written when the next heading or the end comes
  set(pending "")   # a blank line held back until more change text follows
  while(NOT rest STREQUAL "")
    string(FIND "${rest}" "\n" lineEnd)
    if(lineEnd EQUAL -1)
      set(line "${rest}")
      set(rest "")
    else()
      string(SUBSTRING "${rest}" 0 ${lineEnd} line)
      math(EXPR next "${lineEnd} + 1")
      string(SUBSTRING "${rest}" ${next} -1 rest)
    endif()
    if(line MATCHES "^([0-9][0-9A-Za-z.+~]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
      set(version ${CMAKE_MATCH_1})
      set(year ${CMAKE_MATCH_2})
      math(EXPR month "${CMAKE_MATCH_3}")
      math(EXPR day "${CMAKE_MATCH_4}")
      mirelund_weekday(${year} ${month} ${day} weekday)
      math(EXPR monthIndex "${month} - 1")
      list(GET months ${monthIndex} monthName)
      string(APPEND result "${trailer}${package} (${version}) unstable; urgency=medium\n")
      set(trailer "\n -- ${maintainer}  ${weekday}, ${day} ${monthName} ${year} 12:00:00 +0000\n\n")
      set(pending "\n")
    elseif(line MATCHES "^[0-9][^ ]* \\(.*\\)$")
      message(FATAL_ERROR "${source}: the release heading \"${line}\" needs its date as YYYY-MM-DD")
    elseif(trailer STREQUAL "" OR line MATCHES "^-+$")
      # The title before the first release, and the headings' underlines.
    elseif(line STREQUAL "")
      set(pending "\n")  # a run of blank lines is one, and none before the trailer
    else()
      if(line MATCHES "^- (.*)$")
        set(line "  * ${CMAKE_MATCH_1}")
      elseif(line MATCHES "^  (.*)$")
        set(line "    ${CMAKE_MATCH_1}")
      else()
        set(line "  * ${line}")
      endif()
      string(APPEND result "${pending}${line}\n")
      set(pending "")
    endif()
  endwhile()
  if(trailer STREQUAL "")
    message(FATAL_ERROR "${source}: no release heading \"VERSION (YYYY-MM-DD)\" found")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
  file(WRITE ${target} "${result}${trailer}")
endfunction()

# The copyright file: the licence of LICENSE, whose "Copyright (c) ..." line gives the holders and
# whose text from "Permission" on is the licence's (the MIT licence, which Debian calls Expat).
function(mirelund_debian_copyright source target upstreamName)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} licence)
  if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n" OR NOT licence MATCHES "\n(Permission is hereby granted.*)$")
    message(FATAL_ERROR "${source}: no \"Copyright (c) ...\" line or no \"Permission is hereby granted\" text")
  endif()
  string(REGEX MATCH "\nCopyright \\(c\\) ([^\n]+)\n" ignored "${licence}")
  set(holders "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\n(Permission is hereby granted.*)$" ignored "${licence}")
  string(STRIP "${CMAKE_MATCH_1}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  file(WRITE ${target}
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${upstreamName}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holders}\n"
    "License: Expat\n"
    "\n"
    "License: Expat\n"
    " ${text}\n")
endfunction()
