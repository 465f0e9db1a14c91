# The status-bar tray against the outside: the next-meeting request to a fake Lorvek web
# application over the test CA.
if(TARGET tray AND TARGET test_support)
  lorvek_integration_test(tray_tests_integration
    SOURCES tray_next_meeting_test.cpp
    DEPS tray)
endif()
