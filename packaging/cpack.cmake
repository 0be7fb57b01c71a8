# Debian packages, built by `cpack -G DEB` in a tree configured for them
# (scripts/package does both):
#   legctl             the tool, its manual page, completion and README, the
#                      example configuration as the conffile
#                      /etc/legctl/legctl.toml, the systemd units of
#                      legctl-metrics and legctl serve, the alerting rules,
#                      and the system user legctl with its store folder
#   libzkcore-leg1     the shared libraries (a shared build only)
#   libzkcore-leg-dev  the headers, the CMake package, the pkg-config file,
#                      and the static libraries or the shared ones' links
# The dependencies on other Debian packages are read from the ELF files
# (dpkg-shlibdeps); the -dev package names the headers its headers include.
set(ZKCORE_LEG_PACKAGE_CONTACT "zkcore leg developers <leg@zkcore.example>"
    CACHE STRING "The Maintainer of the Debian packages")

set(CPACK_PACKAGE_NAME zkcore-leg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${ZKCORE_LEG_PACKAGE_CONTACT}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL legctl dev)
set(CPACK_DEBIAN_LEGCTL_DESCRIPTION "operator's tool over the leg module's store
legctl creates, changes, deletes and inspects the legs of bonds, enters the
nodes' reports about them, shows their node configuration documents, and
writes their states for the Prometheus node exporter (legctl-metrics.timer).")
set(CPACK_DEBIAN_DEV_DESCRIPTION "leg module of a bonded-WAN management server - development files
The headers, CMake package (find_package(zkcore_leg)) and pkg-config file of
the zkcore_leg library: the leg records, their live state, tunnel port
allocation, node configuration documents and state history, on a SQLite or
PostgreSQL store.")
if(BUILD_SHARED_LIBS)
  list(APPEND CPACK_COMPONENTS_ALL runtime)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "leg module of a bonded-WAN management server - shared libraries
The zkcore_leg library and the platform layers it runs on.")
  set(CPACK_COMPONENT_LEGCTL_DEPENDS runtime)
  set(CPACK_COMPONENT_DEV_DEPENDS runtime)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs in each component's staging directory; the shared
# libraries are staged in the runtime component's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS .${CMAKE_INSTALL_FULL_LIBDIR} ../runtime${CMAKE_INSTALL_FULL_LIBDIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_LEGCTL_PACKAGE_NAME legctl)
set(CPACK_DEBIAN_LEGCTL_PACKAGE_SECTION admin)
# adduser makes the system user (postinst); the node exporter reads what
# legctl-metrics.timer writes, and Prometheus loads the alerting rules.
set(CPACK_DEBIAN_LEGCTL_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_LEGCTL_PACKAGE_SUGGESTS "prometheus-node-exporter, prometheus")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzkcore-leg${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzkcore-leg-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "nlohmann-json3-dev (>= 3.11), libfmt-dev")
if(NOT BUILD_SHARED_LIBS)
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
         ", libsqlite3-dev, libpq-dev, libcurl4-openssl-dev | libcurl-dev, libspdlog-dev, libtomlplusplus-dev")
endif()

# Debian's files of each package: its copyright and changelog under
# /usr/share/doc/PACKAGE, the conffile, and the ldconfig trigger of the
# shared libraries. The changelog's date is the build's (SOURCE_DATE_EPOCH,
# when set, for a reproducible build).
string(TIMESTAMP ZKCORE_LEG_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian COMMAND_ERROR_IS_FATAL ANY)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz DESTINATION ${doc_dir}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/legctl/conffiles
     CONTENT "${CMAKE_INSTALL_FULL_SYSCONFDIR}/legctl/legctl.toml\n")
configure_file(debian/legctl/postinst.in ${CMAKE_CURRENT_BINARY_DIR}/debian/legctl/postinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_LEGCTL_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/legctl/conffiles
                                              ${CMAKE_CURRENT_BINARY_DIR}/debian/legctl/postinst)
# The README, as Debian compresses documentation.
set(readme ${CMAKE_CURRENT_BINARY_DIR}/debian/README.md.gz)
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/README.md OUTPUT_FILE ${readme} COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
install(FILES ${readme} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_LEGCTL_PACKAGE_NAME} COMPONENT legctl)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/runtime/triggers CONTENT "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/runtime/triggers)

include(CPack)
