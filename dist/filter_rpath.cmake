# At install time: the installed filter finds the private library folder of this installation's
# prefix, relative to itself ($ORIGIN), so an unpacked package finds it too.
get_filename_component(folder "${KELVRA_FILTER}" DIRECTORY)
file(RELATIVE_PATH relative "${folder}" "${CMAKE_INSTALL_PREFIX}/${KELVRA_PRIVATE_LIBDIR}")
file(RPATH_SET FILE "$ENV{DESTDIR}${KELVRA_FILTER}" NEW_RPATH "$ORIGIN/${relative}")
