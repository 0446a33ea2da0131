# Run by debian/rules on the packages' generated control files (CONTROL_FILES, a list): fails the
# build when a Depends field names a lib32 package. Those are the amd64 machine's 32-bit
# compatibility libraries, recorded when dpkg-shlibdeps finds a cross build's libraries there
# instead of in the :i386 packages; no i386 system can install them.
if(NOT CONTROL_FILES)
  message(FATAL_ERROR "usage: cmake -DCONTROL_FILES=control[;control...] -P CheckPackageDepends.cmake")
endif()
foreach(control IN LISTS CONTROL_FILES)
  if(NOT EXISTS "${control}")
    message(FATAL_ERROR "cannot read ${control}")
  endif()
  file(STRINGS "${control}" package REGEX "^Package:")
  file(STRINGS "${control}" depends REGEX "^Depends:")
  string(REGEX REPLACE "^Package: *" "" package "${package}")
  string(REGEX REPLACE "^Depends: *" "" depends "${depends}")
  if(depends MATCHES "(^|[ ,|])lib32")
    message(FATAL_ERROR "${package} depends on a lib32 package: ${depends}\n"
                        "Install the :i386 runtime libraries (scripts/install-deps.sh) and rebuild.")
  endif()
  message(STATUS "${package}: Depends: ${depends}")
endforeach()
