# Run by CPack after the packages are made: fails the package step when a Depends field names a
# lib32 package. Those are the amd64 machine's 32-bit compatibility libraries, recorded when
# dpkg-shlibdeps finds a cross build's libraries there instead of in the :i386 packages; no i386
# system can install them.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND dpkg-deb --field "${package}" Depends
                  OUTPUT_VARIABLE depends RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the Depends field of ${package}")
  endif()
  if(depends MATCHES "(^|[ ,|])lib32")
    message(FATAL_ERROR "${package} depends on a lib32 package: ${depends}\n"
                        "Install the :i386 runtime libraries (scripts/install-deps.sh) and rebuild.")
  endif()
  message(STATUS "${package}: Depends: ${depends}")
endforeach()
