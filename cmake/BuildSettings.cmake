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

# The configuration's own name rule (common/config/config_values.h), which the interview applies:
# labels of 1 to 63 letters, digits and inner hyphens joined by full stops (RFC 1123), at most
# 253 characters besides a final full stop; a name whose last label is all digits would be read
# as an address, so it must be one, a dotted quad without leading zeros.
function(check_host_name setting value)
  set(name "${value}")
  string(REGEX REPLACE "\\.$" "" name "${name}")
  string(LENGTH "${name}" len)
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  set(octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])")
  if(name MATCHES "^[0-9.]+$")
    if(NOT value MATCHES "^${octet}\\.${octet}\\.${octet}\\.${octet}$")
      message(FATAL_ERROR "${setting}='${value}' is neither a host name nor an address")
    endif()
    return()
  endif()
  string(REGEX MATCH "[^.]*$" last "${name}")
  set(longLabel FALSE)
  string(REPLACE "." ";" labels "${name}")
  foreach(part IN LISTS labels)
    string(LENGTH "${part}" partLength)
    if(partLength GREATER 63)
      set(longLabel TRUE)
    endif()
  endforeach()
  if(len LESS 1 OR len GREATER 253 OR NOT name MATCHES "^${label}(\\.${label})*$"
     OR last MATCHES "^[0-9]+$" OR longLabel)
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
