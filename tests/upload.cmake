# The upload client, the synchronisation of a recording and the upload worker against a fake
# Lorvek web application (tests/upload_fake_lorvek.*), and the end-to-end run with faults.
if(TARGET upload AND TARGET test_support)
  add_library(upload_fake_lorvek STATIC ${CMAKE_CURRENT_LIST_DIR}/upload_fake_lorvek.cpp)
  target_include_directories(upload_fake_lorvek PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(upload_fake_lorvek PUBLIC upload test_support)
  lorvek_integration_test(upload_tests_integration
    SOURCES upload_client_test.cpp upload_sync_test.cpp upload_worker_test.cpp
    DEPS upload upload_fake_lorvek)
endif()
if(TARGET upload AND TARGET test_support AND TARGET recorder)
  lorvek_integration_test(upload_e2e_tests
    SOURCES upload_e2e_test.cpp
    DEPS upload recorder upload_fake_lorvek)
endif()
