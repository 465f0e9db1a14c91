# A recording under a suite organisation uploaded with the launcher's recorder app token
# (after upload.cmake, which makes the fake Lorvek web application).
if(TARGET suite AND TARGET upload_fake_lorvek)
  lorvek_integration_test(suite_recording_upload_tests SOURCES suite_recording_upload_test.cpp
    DEPS suite portal upload upload_fake_lorvek)
endif()
