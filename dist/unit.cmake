# At install time: kelvra-app.service names the program of this installation's prefix.
set(KELVRA_APP_PROGRAM "${CMAKE_INSTALL_PREFIX}/bin/kelvra-app")
configure_file("${KELVRA_UNIT_TEMPLATE}" "$ENV{DESTDIR}${KELVRA_UNIT}" @ONLY)
message(STATUS "Installing: $ENV{DESTDIR}${KELVRA_UNIT}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${KELVRA_UNIT}")
