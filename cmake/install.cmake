# SPDX-License-Identifier: GPL-2.0-or-later
# Every install rule: what `cmake --install` and the Debian package put on a test station.
install(TARGETS vantrok-sim vantrok-basic-sim vantrok-report vantrok-ship RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(VANTROK_HARDWARE)
  install(TARGETS vantrok vantrok-basic RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Gives the operators' group read and write on the card's I/O range files.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-vantrok.rules DESTINATION lib/udev/rules.d)
endif()
# The manual pages as packaging/ compressed them; the basic editions' pages are links to their family's.
set(man_dir ${PROJECT_BINARY_DIR}/packaging/man1)
install(FILES ${man_dir}/vantrok.1.gz ${man_dir}/vantrok-sim.1.gz ${man_dir}/vantrok-basic.1.gz
              ${man_dir}/vantrok-basic-sim.1.gz ${man_dir}/vantrok-report.1.gz ${man_dir}/vantrok-ship.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The schema of the station record's lines, for the validators a test engineer already has.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vantrok-record.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/vantrok)
