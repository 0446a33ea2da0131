# Install layout of the programs, one CMake install component per program: the Debian packages
# (debian/rules) install each component into its own package, so a file installed with
# COMPONENT firstrun, panelmon, fwconfig, statusd or quarra-update is packaged with that program.
# panelview is a development tool and stays out of them.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  # The programs belong to the image itself, so /usr, and /etc for the init scripts.
  set(CMAKE_INSTALL_PREFIX "/usr" CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

set(APPLIANCE_SYSTEMD_UNIT_DIR "/lib/systemd/system" CACHE PATH
    "Where the systemd units go (Debian 12 keeps the packaged ones in /lib)")
# The packages install the boot services and man pages with debhelper's own tools, from the
# files configured here; a plain cmake --install lays them out itself.
option(APPLIANCE_INSTALL_SERVICES "Install the boot services and man pages with the programs" ON)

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

# Man pages compressed as Debian's tools do it (-9n): no name and no time stamp inside, so that a
# rebuild gives the same bytes.
function(appliance_gzip source output)
  add_custom_command(OUTPUT "${output}"
                     COMMAND sh -c "\"${GZIP_PROGRAM}\" -9n -c \"$0\" > \"$1\"" "${source}" "${output}"
                     DEPENDS "${source}" VERBATIM)
  set(_packaging_generated ${_packaging_generated} "${output}" PARENT_SCOPE)
endfunction()

# Where firstrun.service finds the helper that picks the first boot's answers.
set(FIRSTRUN_LIBDIR "${CMAKE_INSTALL_PREFIX}/lib/firstrun")
# Where fwconfig's units find the closed baseline of the filter.
set(FWCONFIG_DATADIR "${CMAKE_INSTALL_FULL_DATADIR}/fwconfig")
# What the update client's daily timer runs: the build decides whether it installs.
if(UpdateAutoInstall)
  set(UPDATE_TIMER_COMMAND install)
else()
  set(UPDATE_TIMER_COMMAND check)
endif()
foreach(program firstrun panelmon fwconfig statusd quarra-update)
  configure_file("${_packaging_src}/systemd/${program}.service.in"
                 "${_packaging_out}/${program}.service" @ONLY)
  # fwconfig drives systemd's own networkd and timesyncd, and the update client's daily run is a
  # systemd timer: neither has an init script.
  if(NOT program MATCHES "^(fwconfig|quarra-update)$")
    configure_file("${_packaging_src}/init.d/${program}.in" "${_packaging_out}/${program}.init" @ONLY)
  endif()

  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT ${program})
  # A stripped install also drops the compiler's notes, as Debian's own tools do.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_SBINDIR}/${program}\" COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT ${program})
  if(APPLIANCE_INSTALL_SERVICES)
    appliance_gzip("${_packaging_src}/man/${program}.8" "${_packaging_out}/${program}.8.gz")
    install(FILES "${_packaging_out}/${program}.8.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
            COMPONENT ${program})
    install(FILES "${_packaging_out}/${program}.service" DESTINATION ${APPLIANCE_SYSTEMD_UNIT_DIR}
            COMPONENT ${program})
    if(NOT program MATCHES "^(fwconfig|quarra-update)$")
      install(PROGRAMS "${_packaging_out}/${program}.init"
              DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/init.d RENAME ${program}
              COMPONENT ${program})
    endif()
  endif()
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

# The configuration's reader: the closed baseline of the filter and the unit that loads it before
# any network, the PPPoE session's unit, and the page of the configuration file itself.
# The baseline is data that the units hand to nft -f: installed without its #! line, so that it
# is no script that a shell could be asked to run.
file(READ "${_packaging_src}/fwconfig/baseline.nft" _baseline)
string(REGEX REPLACE "^#![^\n]*\n" "" _baseline "${_baseline}")
file(WRITE "${_packaging_out}/baseline.nft" "${_baseline}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_packaging_src}/fwconfig/baseline.nft")
install(FILES "${_packaging_out}/baseline.nft" DESTINATION ${FWCONFIG_DATADIR} COMPONENT fwconfig)
# The fixups' helpers, loaded by systemd-modules-load before the reader runs.
install(FILES "${_packaging_src}/fwconfig/modules-load.conf" DESTINATION lib/modules-load.d
        RENAME fwconfig.conf COMPONENT fwconfig)
foreach(unit fwconfig-baseline fwconfig-pppoe)
  configure_file("${_packaging_src}/systemd/${unit}.service.in" "${_packaging_out}/${unit}.service"
                 @ONLY)
  install(FILES "${_packaging_out}/${unit}.service" DESTINATION ${APPLIANCE_SYSTEMD_UNIT_DIR}
          COMPONENT fwconfig)
endforeach()
if(APPLIANCE_INSTALL_SERVICES)
  appliance_gzip("${_packaging_src}/man/quarra-config.5" "${_packaging_out}/quarra-config.5.gz")
  install(FILES "${_packaging_out}/quarra-config.5.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man5
          COMPONENT fwconfig)
endif()

# The update client's daily timer and its report at boot.
configure_file("${_packaging_src}/systemd/quarra-update-boot.service.in"
               "${_packaging_out}/quarra-update-boot.service" @ONLY)
install(FILES "${_packaging_src}/systemd/quarra-update.timer"
              "${_packaging_out}/quarra-update-boot.service"
        DESTINATION ${APPLIANCE_SYSTEMD_UNIT_DIR} COMPONENT quarra-update)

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

# The Debian architecture of this build's programs, which names the package files.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
  set(APPLIANCE_DEB_ARCHITECTURE i386)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE APPLIANCE_DEB_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

# cmake --build --preset <preset> --target package: the packages of this build's architecture,
# made by dpkg-buildpackage from a copy of the source (scripts/build-packages.sh), with this
# build's settings, into packages/ of the build folder.
set(APPLIANCE_PACKAGE_DIR "${PROJECT_BINARY_DIR}/packages")
set(_package_settings)
foreach(setting IN LISTS APPLIANCE_BUILD_SETTINGS)
  list(APPEND _package_settings "${setting}=${${setting}}")
endforeach()
add_custom_target(package
                  COMMAND ${CMAKE_COMMAND} -E env ${_package_settings}
                          bash "${PROJECT_SOURCE_DIR}/scripts/build-packages.sh"
                          ${APPLIANCE_DEB_ARCHITECTURE} "${APPLIANCE_PACKAGE_DIR}"
                  USES_TERMINAL VERBATIM)
