# The upload client, the synchronisation of a recording and the upload worker against a fake
# Lorvek web application (tests/support/fake_lorvek.*), and the end-to-end run with faults.
if(TARGET upload_fake_lorvek)
  lorvek_integration_test(upload_tests_integration
    SOURCES upload_client_test.cpp upload_sync_test.cpp upload_worker_test.cpp
    DEPS upload upload_fake_lorvek)
endif()
if(TARGET upload_fake_lorvek AND TARGET recorder)
  lorvek_integration_test(upload_e2e_tests
    SOURCES upload_e2e_test.cpp
    DEPS upload recorder upload_fake_lorvek)
endif()
