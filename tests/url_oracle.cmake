# The URL layer against Node's WHATWG URL as an oracle, on generated inputs.
if(TARGET base_url)
  lorvek_integration_test(url_oracle_tests
    SOURCES ${PROJECT_SOURCE_DIR}/src/base/url/url_oracle_test.cpp
    DEPS base_url nlohmann_json::nlohmann_json)
  target_compile_definitions(url_oracle_tests PRIVATE
    LORVEK_URL_ORACLE_SCRIPT="${PROJECT_SOURCE_DIR}/src/base/url/oracle.mjs")
endif()
