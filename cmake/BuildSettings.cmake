# Deployment values compiled into the programs. Each is checked here so that a bad value fails the
# configure step instead of reaching an appliance.

set(DefaultTimeServer "time.morvane.com" CACHE STRING "Time server offered by the first-boot interview")
set(MakerWebDomain "morvane.com" CACHE STRING "Maker's web domain, named in the update-account text")
set(ProductWebDomain "brackwall.com" CACHE STRING "Product's web site domain, named in the update-account text")
set(SupportEmail "support@morvane.com" CACHE STRING "Maker's support e-mail address")
set(SupportWebAddress "www.morvane.com/help" CACHE STRING "Support web address on the panel (at most 20 characters)")
set(SupportPhone "+1 800 555 0199" CACHE STRING "Support phone number on the panel (at most 20 characters)")
# The package build passes each of them on by name (debian/rules).
set(APPLIANCE_BUILD_SETTINGS DefaultTimeServer MakerWebDomain ProductWebDomain SupportEmail
    SupportWebAddress SupportPhone)

# The interview's own host-name rule: letters, digits, hyphen and full stop, 1 to 254 characters,
# no leading full stop and no "..".
function(check_host_name setting value)
  string(LENGTH "${value}" len)
  if(len LESS 1 OR len GREATER 254 OR NOT value MATCHES "^[A-Za-z0-9.-]+$"
     OR value MATCHES "^\\." OR value MATCHES "\\.\\.")
    message(FATAL_ERROR "${setting}='${value}' is not a valid host name")
  endif()
endfunction()

check_host_name(DefaultTimeServer "${DefaultTimeServer}")
check_host_name(MakerWebDomain "${MakerWebDomain}")
check_host_name(ProductWebDomain "${ProductWebDomain}")

if(NOT SupportEmail MATCHES "^[^@ ]+@[^@ ]+$")
  message(FATAL_ERROR "SupportEmail='${SupportEmail}' must be one address with exactly one at sign")
endif()
string(REGEX REPLACE "^[^@]+@" "" _supportDomain "${SupportEmail}")
check_host_name(SupportEmail "${_supportDomain}")

foreach(setting SupportWebAddress SupportPhone)
  string(LENGTH "${${setting}}" len)
  if(len GREATER 20)
    message(FATAL_ERROR "${setting}='${${setting}}' is ${len} characters long; the panel row allows 20")
  endif()
  if(NOT "${${setting}}" MATCHES "^[ -~]*$" OR "${${setting}}" MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${setting} must be printable ASCII without quotes or backslashes")
  endif()
endforeach()
