# The man pages, the documentation, their install rules and the Debian package. Included by the
# root CMakeLists.txt after the programs' own install rules, so `cmake --install` and `cpack -G DEB`
# carry the programs, their pages and their documents.
include(GNUInstallDirs)

# The man pages and the Debian changelog are installed gzip-compressed, as Debian packages carry
# them. They are compressed when CMake configures (gzip -9n: no name or time stamp, so the same
# bytes every time), and a change to a source reconfigures the build tree.
find_program(MIRELUND_GZIP gzip REQUIRED)
function(mirelund_gzip source target)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND ${MIRELUND_GZIP} -9nc ${source} OUTPUT_FILE ${target} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
endfunction()

# The man pages, each installed as share/man/man1/<name>.1.gz. One page describes both programs;
# Mirelund_MONAD.1.gz is a relative link to it. The link is made in the build tree and installed as
# a link, so DESTDIR and the package's staging tree get it too.
set(MIRELUND_MAN_PAGES doc/Mirelund.1 doc/mirelund-grep.1)
foreach(page IN LISTS MIRELUND_MAN_PAGES)
  get_filename_component(pageName ${page} NAME)
  mirelund_gzip(${PROJECT_SOURCE_DIR}/${page} ${PROJECT_BINARY_DIR}/${pageName}.gz)
  install(FILES ${PROJECT_BINARY_DIR}/${pageName}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
file(CREATE_LINK Mirelund.1.gz ${PROJECT_BINARY_DIR}/Mirelund_MONAD.1.gz SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/Mirelund_MONAD.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Who ships the package: its Maintainer field and the changelog's signature. The packager sets it
# when configuring, e.g. -DMIRELUND_PACKAGE_MAINTAINER="Jane Roe <jane@example.org>".
set(MIRELUND_PACKAGE_MAINTAINER "Mirelund developers <mirelund@example.org>" CACHE STRING
    "Maintainer of the Debian package, \"Name <address>\"")

# share/doc/mirelund: the README and the pages it links to, each at the same path relative to the
# README as in the source tree, so that the installed README's links work; the project's changelog
# among them, in its own format. Beside them, as Debian packages carry them, the changelog in
# Debian's format (changelog.gz) and the copyright file, both made from the project's own files.
set(MIRELUND_DOC_FILES README.md doc/ARCHITECTURE.md doc/BENCHMARKS.md doc/CHANGELOG
    bench/latest-chart.svg bench/threads-chart.svg)
set(MIRELUND_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/mirelund)
foreach(document IN LISTS MIRELUND_DOC_FILES)
  get_filename_component(documentDir ${document} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${document} DESTINATION ${MIRELUND_DOC_DIR}/${documentDir})
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/DebianFiles.cmake)
mirelund_debian_changelog(${PROJECT_SOURCE_DIR}/doc/CHANGELOG ${PROJECT_BINARY_DIR}/changelog mirelund
                          "${MIRELUND_PACKAGE_MAINTAINER}")
mirelund_gzip(${PROJECT_BINARY_DIR}/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
mirelund_debian_copyright(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/copyright Mirelund)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_BINARY_DIR}/copyright DESTINATION ${MIRELUND_DOC_DIR})

# Installing and packaging take the programs as built and never build the whole tree first: the
# package needs neither the tests nor the benchmarks, and a test that packages must not rebuild.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirelund)
set(CPACK_PACKAGE_VENDOR "Mirelund developers")
set(CPACK_PACKAGE_CONTACT "${MIRELUND_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exact, wildcard and fuzzy search of huge line-oriented text files")
# The extended description, wrapped (CPack puts a blank before each line).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Mirelund streams a text file of any size through one buffer, cuts every full\n"
    "buffer into 16 line-aligned slices and searches them on OpenMP threads for an\n"
    "exact substring, a whole-line wildcard pattern or lines within a Levenshtein\n"
    "distance, writing the matching lines to Mirelund.txt. Mirelund_MONAD is the\n"
    "same search on a single thread.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # mirelund_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The dependencies come from the binaries themselves when dpkg-shlibdeps (dpkg-dev) is there;
# otherwise they are the libraries a g++ build links (with LLVM's OpenMP run time, or libgomp).
find_program(MIRELUND_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MIRELUND_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  if(TARGET Mirelund AND MIRELUND_LLVM_OPENMP_LIBRARY)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libomp5-14 | libomp5")
  elseif(TARGET Mirelund)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libgomp1")
  endif()
endif()

include(CPack)
