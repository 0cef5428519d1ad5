# The Linux build: touchpatch and touchpatch-cli on hidraw; the host stand-in of the platform, the
# simulated bus, the tools and the tests.

add_library(touchpatch_sim STATIC ${TOUCHPATCH_SIM_SOURCES} ${TOUCHPATCH_SIM_CHECK_SOURCES})
target_include_directories(touchpatch_sim PUBLIC src)

add_library(touchpatch_terminal STATIC src/platform/terminal.cpp)
target_include_directories(touchpatch_terminal PUBLIC src)

# The host stand-in: Windows' calls over the simulated bus, under the Windows backends of the HID
# port and the machine's lock, as touchpatch.exe has them.
add_library(touchpatch_platform_host STATIC
    src/sim/host/host_standin.cpp
    src/sim/simulated_win32.cpp
    src/platform/windows/windows_hid_port.cpp
    src/platform/windows/windows_machine_lock.cpp)
target_link_libraries(touchpatch_platform_host PUBLIC touchpatch_sim touchpatch_terminal)

# The same stand-in under a HID port that lists identifiers and usage pages as hidapi and WebHID
# do, for the tests of what those platforms do differently.
add_library(touchpatch_platform_host_listing STATIC
    src/sim/host/host_standin.cpp
    src/sim/simulated_win32.cpp
    src/sim/host/host_listing_port.cpp
    src/platform/windows/windows_machine_lock.cpp)
target_link_libraries(touchpatch_platform_host_listing PUBLIC touchpatch_sim touchpatch_terminal)

# The real platform on Linux: hidraw devices through hidapi.
find_library(TOUCHPATCH_HIDAPI hidapi-hidraw)
find_path(TOUCHPATCH_HIDAPI_INCLUDE hidapi/hidapi.h)
if(NOT TOUCHPATCH_HIDAPI OR NOT TOUCHPATCH_HIDAPI_INCLUDE)
    message(FATAL_ERROR "hidapi's hidraw backend is missing (Debian package libhidapi-dev)")
endif()
add_library(touchpatch_platform_linux STATIC src/platform/linux/linux_platform.cpp
    src/platform/linux/linux_machine_lock.cpp)
target_include_directories(touchpatch_platform_linux PRIVATE ${TOUCHPATCH_HIDAPI_INCLUDE})
target_link_libraries(touchpatch_platform_linux PUBLIC touchpatch_terminal ${TOUCHPATCH_HIDAPI})

add_executable(touchpatch src/app/main.cpp)
target_link_libraries(touchpatch PRIVATE touchpatch_app touchpatch_transcript touchpatch_patch
    touchpatch_hidlink touchpatch_platform_linux)

# For the kernel HID lab: counts the descriptors around each transaction on hidraw.
add_executable(linux-descriptor-check tests/linux_descriptor_check.cpp)
target_link_libraries(linux-descriptor-check PRIVATE touchpatch_patch touchpatch_hidlink
    touchpatch_platform_linux)

add_executable(touchpatch-cli src/app/cli_main.cpp)
target_link_libraries(touchpatch-cli PRIVATE touchpatch_cli touchpatch_transcript touchpatch_patch
    touchpatch_hidlink touchpatch_platform_linux)

if(TOUCHPATCH_TESTS)
    enable_testing()
    add_subdirectory(tests)
endif()

# The outcome table as lines, for the check that the documents tell every exit status and outcome.
add_executable(outcome-table tools/outcome_table.cpp)
target_link_libraries(outcome-table PRIVATE touchpatch_transcript touchpatch_patch
    touchpatch_hidlink touchpatch_platform_host)

add_executable(touchpatch-sim tools/touchpatch_sim.cpp)
target_link_libraries(touchpatch-sim PRIVATE touchpatch_app touchpatch_transcript touchpatch_patch touchpatch_hidlink
    touchpatch_platform_host)

# The simulated controller on a real kernel, for the kernel HID lab: behind uhid devices on its HID
# core, and behind USB devices on its USB/IP host controller, which usbhid binds.
add_library(touchpatch_kernel_face STATIC src/sim/kernel/kernel_face.cpp)
target_link_libraries(touchpatch_kernel_face PUBLIC touchpatch_sim)
add_executable(touchpatch-uhid src/sim/uhid/uhid_face.cpp)
target_link_libraries(touchpatch-uhid PRIVATE touchpatch_kernel_face)
add_library(touchpatch_usb_transport STATIC src/sim/usb/usb_transport.cpp)
target_link_libraries(touchpatch_usb_transport PUBLIC touchpatch_kernel_face)
add_executable(touchpatch-usb src/sim/usb/usb_face.cpp)
target_link_libraries(touchpatch-usb PRIVATE touchpatch_usb_transport)

if(TOUCHPATCH_FUZZ)
    add_subdirectory(fuzz)
endif()

# The Debian package: both programs, their manual pages, and the udev rule that lets users other
# than root reach the controller's hidraw nodes.
include(GNUInstallDirs)
install(TARGETS touchpatch touchpatch-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(page touchpatch.1 touchpatch-cli.1)
    configure_file(packaging/linux/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
        COMMAND gzip -9 -n -f -k ${CMAKE_BINARY_DIR}/man/${page}
        DEPENDS ${CMAKE_BINARY_DIR}/man/${page})
    list(APPEND TOUCHPATCH_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(man-pages ALL DEPENDS ${TOUCHPATCH_MAN_PAGES})
install(FILES ${TOUCHPATCH_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/linux/70-touchpatch.rules DESTINATION lib/udev/rules.d)
configure_file(packaging/linux/changelog ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
    COMMAND gzip -9 -n -f -k ${CMAKE_BINARY_DIR}/doc/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog)
add_custom_target(package-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)

# The Ansible collection, which the release ships and the lab installs: one for every machine,
# made by the build of the machine that builds.
find_program(ANSIBLE_GALAXY ansible-galaxy)
if(ANSIBLE_GALAXY AND NOT CMAKE_CROSSCOMPILING)
    file(GLOB_RECURSE TOUCHPATCH_COLLECTION_FILES CONFIGURE_DEPENDS
        ${CMAKE_SOURCE_DIR}/deploy/ansible/*)
    set(TOUCHPATCH_COLLECTION ${CMAKE_BINARY_DIR}/touchpatch-fleet-${PROJECT_VERSION}.tar.gz)
    add_custom_command(OUTPUT ${TOUCHPATCH_COLLECTION}
        COMMAND /usr/bin/python3 -B ${CMAKE_SOURCE_DIR}/scripts/make-collection.py
                ${CMAKE_SOURCE_DIR}/deploy/ansible ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
                ${TOUCHPATCH_SOURCE_DATE_EPOCH} >/dev/null
        DEPENDS ${TOUCHPATCH_COLLECTION_FILES} ${CMAKE_SOURCE_DIR}/scripts/make-collection.py)
    add_custom_target(ansible-collection ALL DEPENDS ${TOUCHPATCH_COLLECTION})
endif()
install(FILES README.md packaging/linux/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME touchpatch)
set(CPACK_PACKAGE_CONTACT "touchpatch maintainers <touchpatch@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set the touch parameters of a HID touch controller")
# Lines of at most 80 characters in the control file.
set(CPACK_PACKAGE_DESCRIPTION "touchpatch finds a supported touch controller among the hidraw
devices, asks its firmware version and, for the versions that need it,
writes three touch parameters over HID feature reports. touchpatch-cli is
its console companion for technicians and deployment systems.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build's architecture, as dpkg names it (the toolchain file's); natively, dpkg's own.
if(TOUCHPATCH_DEB_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TOUCHPATCH_DEB_ARCH})
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(cmake/reproducible-package.cmake)
include(CPack)
