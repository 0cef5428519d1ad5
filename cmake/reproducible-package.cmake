# Packages that are the same bytes from the same commit, whoever builds them, wherever, and under
# whatever umask, time zone and locale: every time in them is SOURCE_DATE_EPOCH (the commit's,
# unless the builder exports one), and the post-build step takes out what CPack leaves of the
# build machine (see scripts/normalize-package.sh).
set(CPACK_TOUCHPATCH_SOURCE_DATE_EPOCH ${TOUCHPATCH_SOURCE_DATE_EPOCH})
set(CPACK_TOUCHPATCH_NORMALIZE ${CMAKE_SOURCE_DIR}/scripts/normalize-package.sh)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack-project-config.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/cpack-post-build.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
