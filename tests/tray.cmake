# The status-bar tray against the outside: the next-meeting request to a fake Lorvek web
# application and the storage submenu over a fake file-storage server, both over the test CA.
if(TARGET tray AND TARGET test_support)
  lorvek_integration_test(tray_tests_integration
    SOURCES tray_next_meeting_test.cpp tray_storage_test.cpp
    DEPS tray drive)
endif()

# The real status-bar icon (an AppIndicator item) read by a StatusNotifier watcher on the
# session bus, as a panel reads it; needs a display and a session bus (scripts/test).
if(TARGET app AND TARGET test_support)
  lorvek_integration_test(tray_indicator_tests
    SOURCES tray_indicator_test.cpp
    DEPS app tray)
endif()
