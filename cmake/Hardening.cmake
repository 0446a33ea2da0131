# Release builds carry the usual hardening: a stack protector, checked string and memory calls,
# full RELRO with immediate binding, and position-independent executables. Debug builds (the
# sanitizer preset among them) and the fuzz targets keep their own flags: _FORTIFY_SOURCE needs
# optimisation, and the sanitizers bring their own checks (checked calls would hide accesses from
# them).
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(NOT APPLIANCE_SANITIZE AND NOT APPLIANCE_FUZZ)
  set(_appliance_release "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  # -U first: a compiler that sets its own level would otherwise warn of a redefinition.
  add_compile_options("$<${_appliance_release}:-fstack-protector-strong>"
                      "$<${_appliance_release}:-U_FORTIFY_SOURCE>"
                      "$<${_appliance_release}:-D_FORTIFY_SOURCE=2>")
  add_link_options("$<${_appliance_release}:LINKER:-z,relro,-z,now>")
endif()
