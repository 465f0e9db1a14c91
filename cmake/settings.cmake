# Build-time settings. Nothing of this is read from a file or the environment at run time.
set(LORVEK_VERSION "1.0.11" CACHE STRING "Application version (semantic version)")
set(LORVEK_PLATFORM_WORD "macos" CACHE STRING "Platform word sent to the servers")
set(LORVEK_SUITE_DOMAIN "morvelin.com" CACHE STRING
    "Suite domain from which the account service, the Lorvek web application, the product hosts, the storage server and the update host are derived")
set(LORVEK_ACCOUNT_BASE "https://account.${LORVEK_SUITE_DOMAIN}" CACHE STRING "Account service base address")
set(LORVEK_LORVEK_BASE "https://lorvek.${LORVEK_SUITE_DOMAIN}" CACHE STRING "Lorvek web application base address")
set(LORVEK_STORAGE_BASE "https://drive.${LORVEK_SUITE_DOMAIN}" CACHE STRING "File-storage server origin")
set(LORVEK_UPDATE_HOST "https://${LORVEK_SUITE_DOMAIN}" CACHE STRING "Host of the release manifest")
set(LORVEK_UPDATER_PUBKEY "" CACHE STRING "Base64 text of the minisign public-key file of releases")
option(LORVEK_TEST_BUILD "Test build: trust the test CA and the loopback proxy of the test servers" OFF)
