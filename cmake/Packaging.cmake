# The installed layout and the Debian package (scripts/package runs CPack's
# DEB generator on the build tree):
#   /usr/bin                        the four programs
#   /usr/share/zorv88               the amplifier's program image and the files
#                                   a user's new data folder starts with
#   /usr/share/applications, /usr/share/icons/hicolor   desktop entries, icon
#   /usr/lib/udev/rules.d           the amplifier's USB converter for plugdev
#   /usr/share/man/man1             manual pages made from each program's --help
#   /usr/share/doc/zorv88           copyright, changelog, README.Debian
# Included once from the top CMakeLists.txt, after every target exists.

set(ZORV_PROGRAMS zorv88 zorv88-tool zorv88-station zorv88-virtual-amp)
set(ZORV_PACKAGE_MAINTAINER "ZORV88 workstation developers <zorv88@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

# The programs print the package's version (--version).
configure_file(${PROJECT_SOURCE_DIR}/packaging/version.h.in ${PROJECT_BINARY_DIR}/generated/zorv88_version.h @ONLY)
add_library(zorv_version INTERFACE)
target_include_directories(zorv_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
foreach(program IN LISTS ZORV_PROGRAMS)
  target_link_libraries(${program} PRIVATE zorv_version)
endforeach()

install(TARGETS ${ZORV_PROGRAMS} RUNTIME DESTINATION bin)
install(FILES ${PROJECT_BINARY_DIR}/zorv88V2.bin packaging/MANZORV.TXT DESTINATION share/zorv88)
install(FILES packaging/zorv88.desktop packaging/zorv88-station.desktop DESTINATION share/applications)
install(FILES packaging/zorv88.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES packaging/60-zorv88.rules DESTINATION lib/udev/rules.d)
install(FILES packaging/copyright packaging/README.Debian DESTINATION share/doc/zorv88)

# Compressed as Debian wants them: gzip -9, no name or time stamp inside.
set(ZORV_PACKAGE_FILES ${PROJECT_BINARY_DIR}/packaging)
configure_file(packaging/changelog.in ${ZORV_PACKAGE_FILES}/changelog @ONLY)
add_custom_command(OUTPUT ${ZORV_PACKAGE_FILES}/changelog.gz
  COMMAND gzip -9nc changelog > changelog.gz
  DEPENDS ${ZORV_PACKAGE_FILES}/changelog
  WORKING_DIRECTORY ${ZORV_PACKAGE_FILES})
set(ZORV_PACKAGE_OUTPUTS ${ZORV_PACKAGE_FILES}/changelog.gz)
install(FILES ${ZORV_PACKAGE_FILES}/changelog.gz DESTINATION share/doc/zorv88)

# Manual pages from --help and --version (help2man), with the sections
# packaging/man/PROGRAM.h2m adds. Not in the sanitizer and fuzzer builds,
# whose programs are not installed.
find_program(ZORV_HELP2MAN help2man)
if(ZORV_HELP2MAN AND NOT ZORV_FUZZ AND NOT ZORV_SANITIZE)
  set(summary_zorv88 "exercise stress test and resting ECG workstation")
  set(summary_zorv88-tool "command-line tool of the ZORV88 workstation")
  set(summary_zorv88-station "remote monitoring station of the ZORV88 workstation")
  set(summary_zorv88-virtual-amp "the ZORV88 virtual amplifier")
  foreach(program IN LISTS ZORV_PROGRAMS)
    set(page ${ZORV_PACKAGE_FILES}/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${ZORV_HELP2MAN} --no-info --section=1 --name=${summary_${program}}
              --include=${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m --output=${page} $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m
      COMMENT "Manual page ${program}.1"
      VERBATIM)
    list(APPEND ZORV_PACKAGE_OUTPUTS ${page}.gz)
    install(FILES ${page}.gz DESTINATION share/man/man1)
  endforeach()
elseif(NOT ZORV_FUZZ AND NOT ZORV_SANITIZE)
  message(WARNING "help2man not found: no manual pages (scripts/deps installs it)")
endif()
add_custom_target(zorv_package_files ALL DEPENDS ${ZORV_PACKAGE_OUTPUTS})

# CPack's DEB generator: runtime dependencies from the programs' libraries
# (dpkg-shlibdeps) plus what is loaded at run time and never linked.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorv88)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZORV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exercise stress test and resting ECG workstation")
set(CPACK_PACKAGE_DESCRIPTION "ZORV88 records 13 ECG leads from the ZORV88 amplifier through its USB
serial converter, draws them live, runs treadmill and cycle protocols and
drives the ergometer, takes ECG snapshots, computes the exercise-test
parameters, prints reports and keeps a dBase patient and exam database.

The package holds the workstation zorv88, the remote monitoring station
zorv88-station, the support tool zorv88-tool and the virtual amplifier
zorv88-virtual-amp, with the udev rule that gives the amplifier's USB
converter to group plugdev: add the workstation's users to that group.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The X11 platform plugin, Qt's own dialog translations, the reports' font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

# The package's contents, metadata and first start, when dpkg-deb is there.
find_program(ZORV_DPKG_DEB dpkg-deb)
if(ZORV_BUILD_TESTS AND ZORV_DPKG_DEB AND ZORV_HELP2MAN AND NOT ZORV_FUZZ AND NOT ZORV_SANITIZE)
  add_test(NAME Package.ContentsAndFirstStart
    COMMAND ${PROJECT_SOURCE_DIR}/tests/package/check_package.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION}
            ${CMAKE_CPACK_COMMAND})
  set_tests_properties(Package.ContentsAndFirstStart PROPERTIES TIMEOUT 300)
endif()
