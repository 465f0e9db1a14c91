# Build-time settings. Nothing of this is read from a file or the environment at run time: the
# values are compiled into the executable through src/config/build_settings.h.in.
#
# The suite's addresses all derive from one suite domain, so that a test build points every one
# of them at the local test servers with a single -DLORVEK_SUITE_DOMAIN=suite.test. An address
# left empty takes its derived default; setting it explicitly overrides that one address.
set(LORVEK_VERSION "1.0.11" CACHE STRING "Application version (semantic version)")
set(LORVEK_RELEASE_DATE "2027-01-04" CACHE STRING "The version's release date (YYYY-MM-DD), moved with it")
set(LORVEK_PLATFORM_WORD "macos" CACHE STRING "Platform word sent to the servers")
set(LORVEK_PUBLISHER "Morvelin" CACHE STRING "Publisher's name (package authors)")
set(LORVEK_SUITE_DOMAIN "morvelin.com" CACHE STRING
    "Suite domain from which the account service, the Lorvek web application, the product hosts, the storage server and the update host are derived")
set(LORVEK_ACCOUNT_BASE "" CACHE STRING "Account service base address (empty: https://account.<suite domain>)")
set(LORVEK_LORVEK_BASE "" CACHE STRING "Lorvek web application base address (empty: https://lorvek.<suite domain>)")
set(LORVEK_STORAGE_BASE "" CACHE STRING "File-storage server origin (empty: https://drive.<suite domain>)")
set(LORVEK_UPDATE_HOST "" CACHE STRING "Origin of the release manifest (empty: https://<suite domain>)")
set(LORVEK_UPDATER_PUBKEY "" CACHE STRING
    "Base64 text (152 characters) of the two-line minisign public-key file of releases; empty: every update is refused")
set(LORVEK_SANDBOX_DIR "" CACHE PATH
    "Sandbox builds only: the folder where a running tools/sandbox publishes its authority, host ports and proxy; empty: the real network")
option(LORVEK_TEST_BUILD "Test build: trust the test CA and the loopback proxy of the test servers" OFF)

# The resolved values, used by configure_file. Kept out of the cache so that changing the suite
# domain moves every derived address along with it.
function(lorvek_resolve_origin out value default)
  if(value STREQUAL "")
    set(value "${default}")
  endif()
  # An https origin: lower-case host of letters, digits, dots and hyphens, an optional port,
  # no path, no trailing slash.
  if(NOT value MATCHES "^https://[a-z0-9]([a-z0-9.-]*[a-z0-9])?(:[0-9]+)?$")
    message(FATAL_ERROR "${out}: \"${value}\" is not an https origin without a path")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

if(NOT LORVEK_SUITE_DOMAIN MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
  message(FATAL_ERROR "LORVEK_SUITE_DOMAIN: \"${LORVEK_SUITE_DOMAIN}\" is not a lower-case host name")
endif()
lorvek_resolve_origin(LORVEK_ACCOUNT_BASE_RESOLVED "${LORVEK_ACCOUNT_BASE}" "https://account.${LORVEK_SUITE_DOMAIN}")
lorvek_resolve_origin(LORVEK_LORVEK_BASE_RESOLVED "${LORVEK_LORVEK_BASE}" "https://lorvek.${LORVEK_SUITE_DOMAIN}")
lorvek_resolve_origin(LORVEK_STORAGE_BASE_RESOLVED "${LORVEK_STORAGE_BASE}" "https://drive.${LORVEK_SUITE_DOMAIN}")
lorvek_resolve_origin(LORVEK_UPDATE_HOST_RESOLVED "${LORVEK_UPDATE_HOST}" "https://${LORVEK_SUITE_DOMAIN}")

# SemVer 2.0.0: MAJOR.MINOR.PATCH without leading zeros, optional pre-release and build parts.
# The program parses the version again when it builds its context; this check stops a bad value
# before anything is compiled.
set(_lorvek_num "(0|[1-9][0-9]*)")
set(_lorvek_pre_id "(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)")
if(NOT LORVEK_VERSION MATCHES
   "^${_lorvek_num}\\.${_lorvek_num}\\.${_lorvek_num}(-${_lorvek_pre_id}(\\.${_lorvek_pre_id})*)?(\\+[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*)?$")
  message(FATAL_ERROR "LORVEK_VERSION: \"${LORVEK_VERSION}\" is not a semantic version")
endif()

if(NOT LORVEK_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(FATAL_ERROR "LORVEK_RELEASE_DATE: \"${LORVEK_RELEASE_DATE}\" is not a date YYYY-MM-DD")
endif()

if(NOT LORVEK_PLATFORM_WORD MATCHES "^[a-z0-9]+$")
  message(FATAL_ERROR "LORVEK_PLATFORM_WORD: \"${LORVEK_PLATFORM_WORD}\" must be a lower-case word")
endif()
if(NOT LORVEK_PUBLISHER MATCHES "^[^\"\\\\]*$")
  message(FATAL_ERROR "LORVEK_PUBLISHER must hold no quote and no backslash")
endif()
if(NOT LORVEK_UPDATER_PUBKEY STREQUAL "" AND NOT LORVEK_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "LORVEK_UPDATER_PUBKEY must be base64 text")
endif()

if(LORVEK_TEST_BUILD)
  set(LORVEK_TEST_BUILD_VALUE true)
else()
  set(LORVEK_TEST_BUILD_VALUE false)
endif()

if(NOT LORVEK_SANDBOX_DIR STREQUAL "" AND NOT LORVEK_SANDBOX_DIR MATCHES "^/[^\"\\]*$")
  message(FATAL_ERROR "LORVEK_SANDBOX_DIR must be an absolute path without quotes or backslashes")
endif()
