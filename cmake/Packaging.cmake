# Install layout of the appliance image and its Debian packages: one package per program, each
# with its man page, boot services (systemd unit and init script) and maintainer scripts.
# panelview is a development tool and stays out of both.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  # The programs belong to the image itself, so /usr, and /etc for the init scripts.
  set(CMAKE_INSTALL_PREFIX "/usr" CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

set(APPLIANCE_SYSTEMD_UNIT_DIR "/lib/systemd/system" CACHE PATH
    "Where the systemd units go (Debian 12 keeps the packaged ones in /lib)")

set(APPLIANCE_SYSTEMD_GENERATOR_DIR "/lib/systemd/system-generators" CACHE PATH
    "Where the systemd generators go (Debian 12 keeps the packaged ones in /lib)")

set(_packaging_src "${PROJECT_SOURCE_DIR}/packaging")
set(_packaging_out "${PROJECT_BINARY_DIR}/packaging")

# The daemon links only the C library (libc6: libc and libm): the C++ runtime and the unwinder go
# into the binary, so the panel needs no libstdc++ in the image. Sanitizer builds keep the shared runtime their own
# runtime expects.
if(NOT APPLIANCE_SANITIZE)
  target_link_options(panelmon PRIVATE -static-libstdc++ -static-libgcc)
endif()

find_program(GZIP_PROGRAM gzip REQUIRED)
set(_packaging_generated)

# Debian wants man pages and changelogs compressed with -9n: no name and no time stamp inside, so
# that a rebuild gives the same bytes.
function(appliance_gzip source output)
  add_custom_command(OUTPUT "${output}"
                     COMMAND sh -c "\"${GZIP_PROGRAM}\" -9n -c \"$0\" > \"$1\"" "${source}" "${output}"
                     DEPENDS "${source}" VERBATIM)
  set(_packaging_generated ${_packaging_generated} "${output}" PARENT_SCOPE)
endfunction()

# Where firstrun.service finds the helper that picks the first boot's answers.
set(FIRSTRUN_LIBDIR "${CMAKE_INSTALL_PREFIX}/lib/firstrun")
configure_file("${_packaging_src}/copyright.in" "${_packaging_out}/copyright" @ONLY)
foreach(program firstrun panelmon)
  set(PACKAGE_NAME ${program})
  configure_file("${_packaging_src}/systemd/${program}.service.in"
                 "${_packaging_out}/${program}.service" @ONLY)
  configure_file("${_packaging_src}/init.d/${program}.in" "${_packaging_out}/${program}.init" @ONLY)
  configure_file("${_packaging_src}/changelog.in" "${_packaging_out}/${program}/changelog" @ONLY)
  appliance_gzip("${_packaging_src}/man/${program}.8" "${_packaging_out}/${program}.8.gz")
  appliance_gzip("${_packaging_out}/${program}/changelog" "${_packaging_out}/${program}/changelog.gz")

  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT ${program})
  # A stripped install (the packages') also drops the compiler's notes, as Debian's own tools do.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_SBINDIR}/${program}\" COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT ${program})
  install(FILES "${_packaging_out}/${program}.8.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
          COMPONENT ${program})
  install(FILES "${_packaging_out}/${program}.service" DESTINATION ${APPLIANCE_SYSTEMD_UNIT_DIR}
          COMPONENT ${program})
  install(PROGRAMS "${_packaging_out}/${program}.init" DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/init.d
          RENAME ${program} COMPONENT ${program})
  install(FILES "${_packaging_out}/copyright" "${_packaging_out}/${program}/changelog.gz"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${program} COMPONENT ${program})
endforeach()

# The interview's card names (tools/nicnames) at every boot: a udev rule and its helper, in the
# firstrun package.
set(APPLIANCE_UDEV_DIR "/lib/udev" CACHE PATH
    "Where udev's helpers and rules go (Debian 12 keeps the packaged ones in /lib/udev)")
configure_file("${_packaging_src}/udev/81-firstrun-nicnames.rules.in"
               "${_packaging_out}/81-firstrun-nicnames.rules" @ONLY)
install(TARGETS firstrun-nicnames RUNTIME DESTINATION ${APPLIANCE_UDEV_DIR} COMPONENT firstrun)
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                  \"\$ENV{DESTDIR}${APPLIANCE_UDEV_DIR}/firstrun-nicnames\" COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT firstrun)
install(FILES "${_packaging_out}/81-firstrun-nicnames.rules"
        DESTINATION ${APPLIANCE_UDEV_DIR}/rules.d COMPONENT firstrun)

# The first boot's sources of answers, beside the unit that runs them.
configure_file("${_packaging_src}/systemd/firstrun-answers.in" "${_packaging_out}/firstrun-answers"
               @ONLY)
install(PROGRAMS "${_packaging_out}/firstrun-answers" DESTINATION lib/firstrun COMPONENT firstrun)
# The interview's consoles: which login prompts wait for it, and where the others are told
# that it waits.
install(PROGRAMS "${_packaging_src}/systemd/firstrun-console-generator"
        DESTINATION ${APPLIANCE_SYSTEMD_GENERATOR_DIR} COMPONENT firstrun)
install(FILES "${_packaging_src}/systemd/firstrun-notice@.service"
        DESTINATION ${APPLIANCE_SYSTEMD_UNIT_DIR} COMPONENT firstrun)
add_custom_target(packaging_files ALL DEPENDS ${_packaging_generated})

# CPack: cmake --build --preset <preset> --target package leaves
# <package>_<version>_<architecture>.deb in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Morvane")
set(CPACK_PACKAGE_CONTACT "Morvane appliance software <${SupportEmail}>")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
set(CPACK_OUTPUT_FILE_PREFIX "")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL firstrun panelmon)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
  # Left alone, CPack would label the cross build with the build machine's architecture.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()

set(CPACK_DEBIAN_FIRSTRUN_PACKAGE_NAME firstrun)
set(CPACK_DEBIAN_FIRSTRUN_PACKAGE_SECTION admin)
# The unit silences the boot's status lines with procps' kill while the interview runs.
set(CPACK_DEBIAN_FIRSTRUN_PACKAGE_DEPENDS "procps")
set(CPACK_DEBIAN_FIRSTRUN_DESCRIPTION
    "first-boot setup interview of the Brackwall firewall
Asks the operator on the system console, at the first boot, for the
firewall's host name, domain, DNS server, administration password, the
address of every network card found on the PCI bus, remote administration
address, timezone, time server, date and time (it sets the clock) and the
update account, then writes the firewall's configuration file and the
update-account file.")
set(CPACK_DEBIAN_FIRSTRUN_PACKAGE_CONTROL_EXTRA
    "${_packaging_src}/debian/firstrun/postinst;${_packaging_src}/debian/firstrun/postrm;${_packaging_src}/debian/firstrun/conffiles")

set(CPACK_DEBIAN_PANELMON_PACKAGE_NAME panelmon)
set(CPACK_DEBIAN_PANELMON_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PANELMON_DESCRIPTION
    "front-panel LCD daemon of the Brackwall firewall
Drives the appliance's two-row character display and its four buttons on
the first parallel port: a splash screen, and on a button press the menus
of hardware model and firmware version, network data and packet rates,
interface addresses, processor and memory use, support contacts and a
confirmed reboot.")
set(CPACK_DEBIAN_PANELMON_PACKAGE_CONTROL_EXTRA
    "${_packaging_src}/debian/panelmon/postinst;${_packaging_src}/debian/panelmon/prerm;${_packaging_src}/debian/panelmon/postrm;${_packaging_src}/debian/panelmon/conffiles")

# A cross build whose dpkg-shlibdeps cannot see the :i386 runtime records lib32 packages, which no
# i386 system has: such a package must never leave the build.
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/CheckPackageDepends.cmake")

include(CPack)

# The packaging tests need to know the files' names.
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(APPLIANCE_DEB_ARCHITECTURE ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE APPLIANCE_DEB_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
