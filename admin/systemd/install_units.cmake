# Run by cmake --install: writes the systemd units with the paths of the
# prefix being installed to (which --prefix may change after configuration).
set(unit_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
set(TARVO_BIN_DIR "${CMAKE_INSTALL_PREFIX}/bin")
set(TARVO_DOC_DIR "${CMAKE_INSTALL_PREFIX}/share/doc/tarvo")
file(MAKE_DIRECTORY "${unit_dir}")
foreach(unit IN ITEMS tarvo-excel-mail@.service tarvo-report-service.service)
  message(STATUS "Installing: ${unit_dir}/${unit}")
  configure_file("${TARVO_UNIT_SOURCE_DIR}/${unit}.in" "${unit_dir}/${unit}" @ONLY)
  file(CHMOD "${unit_dir}/${unit}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
