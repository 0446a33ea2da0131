# Deployment values compiled into the programs. Each is checked here so that a bad value fails the
# configure step instead of reaching an appliance.

set(DefaultTimeServer "time.morvane.com" CACHE STRING "Time server offered by the first-boot interview")
set(MakerWebDomain "morvane.com" CACHE STRING "Maker's web domain, named in the update-account text")
set(ProductWebDomain "brackwall.com" CACHE STRING "Product's web site domain, named in the update-account text")
set(SupportEmail "support@morvane.com" CACHE STRING "Maker's support e-mail address")
set(SupportWebAddress "www.morvane.com/help" CACHE STRING "Support web address on the panel (at most 20 characters)")
set(SupportPhone "+1 800 555 0199" CACHE STRING "Support phone number on the panel (at most 20 characters)")
# The update client's: where it asks for firmware, the certificate authority that server's
# certificate must come from (a file of the image), where bundles are downloaded (never the
# configuration disk), the largest bundle it downloads, and whether the daily timer installs what
# it finds or only checks.
set(UpdateServerUrl "https://update.${MakerWebDomain}" CACHE STRING
    "Maker's update server: https://HOST or https://HOST:PORT, no path")
set(UpdateCaFile "/etc/quarra/update-ca.pem" CACHE STRING
    "Certificate authority (PEM) of the update server's certificate, in the image")
set(UpdateCacheDir "/var/cache/quarra-update" CACHE STRING
    "Folder of the update client's downloads (not under /mnt/quarra)")
set(UpdateBundleCap "1073741824" CACHE STRING "Largest bundle the update client downloads, in bytes")
option(UpdateAutoInstall "The daily update timer installs a newer firmware (else it only checks)" OFF)
# The package build passes each of them on by name (debian/rules).
set(APPLIANCE_BUILD_SETTINGS DefaultTimeServer MakerWebDomain ProductWebDomain SupportEmail
    SupportWebAddress SupportPhone UpdateServerUrl UpdateCaFile UpdateCacheDir UpdateBundleCap
    UpdateAutoInstall)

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

# The account goes to this server only: HTTPS, a host name or IPv4 address, an optional port.
if(NOT UpdateServerUrl MATCHES "^https://([A-Za-z0-9.-]+)(:[0-9]+)?$")
  message(FATAL_ERROR "UpdateServerUrl='${UpdateServerUrl}' must be https://HOST or https://HOST:PORT")
endif()
check_host_name(UpdateServerUrl "${CMAKE_MATCH_1}")
foreach(setting UpdateCaFile UpdateCacheDir)
  if(NOT "${${setting}}" MATCHES "^(/[A-Za-z0-9._-]+)+$" OR "${${setting}}" MATCHES "/\\.\\.?(/|$)")
    message(FATAL_ERROR "${setting}='${${setting}}' must be an absolute path of plain names")
  endif()
endforeach()
# A download there would fill the configuration disk, which an update must leave as it was.
if(UpdateCacheDir MATCHES "^/mnt/quarra(/|$)")
  message(FATAL_ERROR "UpdateCacheDir='${UpdateCacheDir}' is on the configuration disk")
endif()
if(NOT UpdateBundleCap MATCHES "^[1-9][0-9]*$" OR UpdateBundleCap GREATER 9007199254740992)
  message(FATAL_ERROR "UpdateBundleCap='${UpdateBundleCap}' must be a number of bytes, 1 to 2^53")
endif()
