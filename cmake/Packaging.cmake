# The man page, its install rule and the Debian package. Included by the root CMakeLists.txt after
# the programs' own install rule, so `cmake --install` and `cpack -G DEB` carry both programs and
# the page.
include(GNUInstallDirs)

# The man page and the changelog are installed gzip-compressed, as Debian packages carry them. They
# are compressed when CMake configures (gzip -9n: no name or time stamp, so the same bytes every
# time), and a change to either source reconfigures the build tree.
find_program(MIRELUND_GZIP gzip REQUIRED)
function(mirelund_gzip source target)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND ${MIRELUND_GZIP} -9nc ${source} OUTPUT_FILE ${target} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
endfunction()

# One page describes both programs; Mirelund_MONAD.1.gz is a relative link to it. The link is made
# in the build tree and installed as a link, so DESTDIR and the package's staging tree get it too.
mirelund_gzip(${PROJECT_SOURCE_DIR}/doc/Mirelund.1 ${PROJECT_BINARY_DIR}/Mirelund.1.gz)
file(CREATE_LINK Mirelund.1.gz ${PROJECT_BINARY_DIR}/Mirelund_MONAD.1.gz SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/Mirelund.1.gz ${PROJECT_BINARY_DIR}/Mirelund_MONAD.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The front end mirelund-grep has a page of its own.
mirelund_gzip(${PROJECT_SOURCE_DIR}/doc/mirelund-grep.1 ${PROJECT_BINARY_DIR}/mirelund-grep.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/mirelund-grep.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The README and the changelog in the package's documentation folder, share/doc/mirelund.
mirelund_gzip(${PROJECT_SOURCE_DIR}/doc/CHANGELOG ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mirelund)

# Installing and packaging take the programs as built and never build the whole tree first: the
# package needs neither the tests nor the benchmarks, and a test that packages must not rebuild.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirelund)
set(CPACK_PACKAGE_VENDOR "Mirelund developers")
set(CPACK_PACKAGE_CONTACT "Mirelund developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exact, wildcard and fuzzy search of huge line-oriented text files")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Mirelund streams a text file of any size through one buffer, cuts every full buffer into 16 "
    "line-aligned slices and searches them on OpenMP threads for an exact substring, a whole-line "
    "wildcard pattern or lines within a Levenshtein distance, writing the matching lines to "
    "Mirelund.txt. Mirelund_MONAD is the same search on a single thread.")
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
