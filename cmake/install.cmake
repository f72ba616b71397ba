# What `cmake --install` and the Debian package put on a test station, but the manual pages, which
# packaging/ compresses and installs.
install(TARGETS vantrok-sim vantrok-basic-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(VANTROK_HARDWARE)
  install(TARGETS vantrok vantrok-basic RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Gives the operators' group read and write on the card's I/O range files.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-vantrok.rules DESTINATION lib/udev/rules.d)
endif()
