# The Debian package (scripts/package.sh runs `cpack -G DEB` in a build):
# the programs, the systemd units and the file that tells the programs they
# were installed by the package, with its folders (platform/os/paths.h).
include(GNUInstallDirs)

set(VORLAT_PAQUETE_CARPETA /var/lib/vorlat)
set(VORLAT_PAQUETE_CONFIG /etc/vorlat)
set(VORLAT_PAQUETE_SERVIDOR /var/lib/vorlat-servidor)
set(VORLAT_PAQUETE_USUARIO vorlat)

install(TARGETS vorlat-cliente relevo despachador vorlat-firmar vorlat-servidor-ref crear-empresa
        RUNTIME DESTINATION bin)

set(paquete_gen ${CMAKE_CURRENT_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/paquete.in ${paquete_gen}/paquete @ONLY)
install(FILES ${paquete_gen}/paquete DESTINATION share/vorlat)
foreach(unidad vorlat-cliente.service vorlat-servidor-ref.service)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${unidad}.in ${paquete_gen}/${unidad} @ONLY)
  install(FILES ${paquete_gen}/${unidad} DESTINATION lib/systemd/system)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/vorlat)
foreach(guion postinst prerm postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${guion}.in ${paquete_gen}/${guion} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorlat)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vorlat <vorlat@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vorlat: replicación de sucursales (cliente y servidor de referencia)")
set(CPACK_PACKAGE_DESCRIPTION
    "vorlat-cliente replica la base de datos de la empresa de una sucursal con las demás a través de un servidor central; vorlat-servidor-ref es el servidor central de referencia.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Runtime libraries as dpkg-shlibdeps finds them in the programs; the
# maintainer scripts need useradd (passwd).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "firebird3.0-server")
# Debug builds package small too: the symbols stay in the build.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${paquete_gen}/postinst ${paquete_gen}/prerm ${paquete_gen}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
